// X11: Qt reads the DestroyNotify of its own windows as nothing more than an
// unmap, so the event is watched for here.

#include "native_destruction.hpp"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <xcb/xcb.h>

namespace pelmora {

namespace {

class DestructionFilter final : public QObject, public QAbstractNativeEventFilter {
public:
    DestructionFilter(QWidget* window, std::function<void()> on_destroyed)
        : QObject(window), window_(window), on_destroyed_(std::move(on_destroyed))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~DestructionFilter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    DestructionFilter(const DestructionFilter&) = delete;
    DestructionFilter& operator=(const DestructionFilter&) = delete;

    bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* /*result*/) override
    {
        if (event_type != "xcb_generic_event_t" || window_.isNull() || !window_->testAttribute(Qt::WA_WState_Created)) {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7FU) != XCB_DESTROY_NOTIFY) {
            return false;
        }
        const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
        if (destroyed->window == window_->winId() && on_destroyed_) {
            // Once: the callback may close and delete the window.
            std::function<void()> callback = std::exchange(on_destroyed_, nullptr);
            callback();
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    std::function<void()> on_destroyed_;
};

} // namespace

void watch_native_destruction(QWidget* window, std::function<void()> on_destroyed)
{
    new DestructionFilter(window, std::move(on_destroyed));
}

} // namespace pelmora
