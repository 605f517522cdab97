/*
 * Turns counts of characters and lines into pixels, measured afresh from the font at each call.
 */
#include "sized_widgets.hpp"

#include <QFontMetrics>
#include <QTextDocument>

namespace pelmora {

int width_in_chars(const QFont& font, int chars)
{
    return QFontMetrics(font).averageCharWidth() * chars;
}

int LinesHighTextView::height_of(int lines) const
{
    const QFontMetrics metrics(font());
    const auto margins = static_cast<int>(2 * document()->documentMargin());
    // Ten lines spaced 16 apart, with a document margin of 4 and a frame of 1, give 160 + 8 + 2 =
    // 170.
    return lines * metrics.lineSpacing() + margins + 2 * frameWidth();
}

QSize LinesHighTextView::sizeHint() const
{
    QSize hint = QPlainTextEdit::sizeHint();
    hint.setHeight(height_of(lines_));
    return hint;
}

QSize LinesHighTextView::minimumSizeHint() const
{
    QSize hint = QPlainTextEdit::minimumSizeHint();
    hint.setHeight(height_of(3));
    return hint;
}

} // namespace pelmora
