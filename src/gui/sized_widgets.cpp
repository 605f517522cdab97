#include "sized_widgets.hpp"

#include <QFontMetrics>
#include <QTextDocument>

namespace pelmora {

int width_in_chars(const QFont& font, int chars)
{
    return QFontMetrics(font).averageCharWidth() * chars;
}

QSize CharWidthLineEdit::sizeHint() const
{
    // QLineEdit sizes its text area for 17 'x' characters; swap that part
    // for the width asked for and keep its frame and margins.
    QSize hint = QLineEdit::sizeHint();
    const QFontMetrics metrics(font());
    hint.setWidth(hint.width() - 17 * metrics.horizontalAdvance(QLatin1Char('x')) + width_in_chars(font(), chars_));
    return hint;
}

QSize LinesHighTextView::sizeHint() const
{
    QSize hint = QPlainTextEdit::sizeHint();
    const QFontMetrics metrics(font());
    const auto margins = static_cast<int>(2 * document()->documentMargin());
    hint.setHeight(lines_ * metrics.lineSpacing() + margins + 2 * frameWidth());
    return hint;
}

} // namespace pelmora
