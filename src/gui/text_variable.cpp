/*
 * Holds one string and keeps Qt widgets in step with it: a changed value is stored, then announced
 * by a signal that bound labels and entries follow. An entry's edits come back through the same
 * setter, whose equality test ends the loop.
 */
#include "text_variable.hpp"

#include <QLabel>
#include <QLineEdit>

namespace pelmora {

TextVariable::TextVariable(QString initial, QObject* parent) : QObject(parent), value_(std::move(initial)) {}

std::string TextVariable::utf8() const
{
    return value_.toStdString();
}

void TextVariable::set(const QString& value)
{
    if (value == value_) {
        return;
    }
    // Stored before the signal, so a slot that calls `get` reads the new text.
    value_ = value;
    emit changed(value_);
}

void TextVariable::set(std::string_view utf8)
{
    set(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

void TextVariable::bind(QLabel* label)
{
    label->setText(value_);
    connect(this, &TextVariable::changed, label, &QLabel::setText);
}

void TextVariable::bind(QLineEdit* entry)
{
    entry->setText(value_);
    connect(this, &TextVariable::changed, entry, [entry](const QString& value) {
        // Skipping an unchanged text keeps the cursor where the user left it.
        if (entry->text() != value) {
            entry->setText(value);
        }
    });
    connect(entry, &QLineEdit::textChanged, this, [this](const QString& value) { set(value); });
}

} // namespace pelmora
