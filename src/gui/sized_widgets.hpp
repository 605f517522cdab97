#pragma once
// Widgets whose natural size is given in characters or lines of their own
// font. It is only the size they ask for: a layout may still squeeze them.

#include <QLineEdit>
#include <QPlainTextEdit>

namespace pelmora {

/// An entry that asks for room for `chars` average characters.
class CharWidthLineEdit : public QLineEdit {
public:
    CharWidthLineEdit(int chars, QWidget* parent = nullptr) : QLineEdit(parent), chars_(chars) {}
    [[nodiscard]] QSize sizeHint() const override;

private:
    int chars_;
};

/// A text view that asks for room for `lines` lines.
class LinesHighTextView : public QPlainTextEdit {
public:
    LinesHighTextView(int lines, QWidget* parent = nullptr) : QPlainTextEdit(parent), lines_(lines) {}
    [[nodiscard]] QSize sizeHint() const override;

private:
    int lines_;
};

/// Width of `chars` average characters of `font`.
int width_in_chars(const QFont& font, int chars);

} // namespace pelmora
