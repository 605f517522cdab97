#pragma once
// A one-line label for a text that may be far too long for it, such as a
// path: the middle gives way to "…", the whole text is in the tooltip, and
// neither the text nor its length ever changes the label's size.

#include <QLabel>

namespace pelmora {

class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void set_full_text(const QString& text);
    [[nodiscard]] const QString& full_text() const noexcept { return full_text_; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString full_text_;
};

} // namespace pelmora
