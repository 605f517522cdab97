#pragma once
// Sizes given in characters or lines of a widget's own font. It is only the
// size a widget asks for: a layout may still squeeze it.

#include <QPlainTextEdit>

namespace pelmora {

/// A text view that asks for room for `lines` lines.
class LinesHighTextView : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit LinesHighTextView(int lines, QWidget* parent = nullptr) : QPlainTextEdit(parent), lines_(lines) {}
    [[nodiscard]] QSize sizeHint() const override;
    /// Three lines: in a small window the log gives way before anything else
    /// is cut.
    [[nodiscard]] QSize minimumSizeHint() const override;

private:
    [[nodiscard]] int height_of(int lines) const;

    int lines_;
};

/// Width of `chars` average characters of `font`.
int width_in_chars(const QFont& font, int chars);

} // namespace pelmora
