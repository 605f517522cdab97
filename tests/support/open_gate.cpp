/*
 * Answers fanotify permission events for one path on a thread of its own, running the callback
 * before the first open is allowed. The constructor starts that thread last, so a failed setup
 * leaves a reason and no thread. The destructor wakes the thread through a pipe, joins it and only
 * then closes the descriptors it polls.
 */
#include "open_gate.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

namespace pelmora::testing {

OpenGate::OpenGate(const std::filesystem::path& path, std::function<void()> on_open) : on_open_(std::move(on_open))
{
    fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (fd_ < 0) {
        why_ = std::string("fanotify_init: ") + std::strerror(errno);
        return;
    }
    if (::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, path.c_str()) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
        why_ = std::string("fanotify_mark: ") + std::strerror(errno);
        return;
    }
    listener_ = std::thread([this] { listen(); });
}

OpenGate::~OpenGate()
{
    if (listener_.joinable()) {
        [[maybe_unused]] const auto n = ::write(stop_[1], "x", 1);
        listener_.join();
    }
    for (const int fd : {fd_, stop_[0], stop_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void OpenGate::listen()
{
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        // There is no timeout: the wait ends with an event or with the byte the destructor writes.
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length <= 0) {
            return;
        }
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if ((event->mask & FAN_OPEN_PERM) != 0 && !fired_.exchange(true)) {
                on_open_();
            }
            // The opener stays blocked in the kernel until this answer is written, which is why
            // the callback runs before it.
            const fanotify_response allow{event->fd, FAN_ALLOW};
            [[maybe_unused]] const auto n = ::write(fd_, &allow, sizeof allow);
            ::close(event->fd);
        }
    }
}

} // namespace pelmora::testing
