#pragma once
// An observable text that labels and entries show. The window keeps its
// state in these, so the display logic and the tests read one place.

#include <QObject>
#include <QString>

#include <string>
#include <string_view>

class QLabel;
class QLineEdit;

namespace pelmora {

class TextVariable : public QObject {
    Q_OBJECT

public:
    explicit TextVariable(QString initial = {}, QObject* parent = nullptr);

    [[nodiscard]] const QString& get() const noexcept { return value_; }
    /// The text as UTF-8, the form the rest of the program works in.
    [[nodiscard]] std::string utf8() const;

    void set(const QString& value);
    void set(std::string_view utf8);

    /// The label shows the text from now on.
    void bind(QLabel* label);
    /// The entry shows the text, and every edit in it is written back.
    void bind(QLineEdit* entry);

signals:
    void changed(const QString& value);

private:
    QString value_;
};

} // namespace pelmora
