#include "elided_label.hpp"

#include <QEvent>
#include <QFontMetrics>

namespace pelmora {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    // The text comes from the file system: never read as markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::set_full_text(const QString& text)
{
    if (text == full_text_) {
        return;
    }
    full_text_ = text;
    // A tooltip is read as rich text when it looks like markup; escaped, a
    // name such as "<i>a<i>.jpg" shows as it is.
    setToolTip(text.size() > 1 ? QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(text.toHtmlEscaped())
                               : QString());
    elide();
}

QSize ElidedLabel::sizeHint() const
{
    return minimumSizeHint();
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {fontMetrics().averageCharWidth() * 8 + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        elide();
    }
}

void ElidedLabel::elide()
{
    setText(fontMetrics().elidedText(full_text_, Qt::ElideMiddle, contentsRect().width()));
}

} // namespace pelmora
