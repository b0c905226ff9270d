#include "wakeup.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

static_assert(std::atomic<bool>::is_always_lock_free, "Notify runs in a signal handler");

namespace {
const Wakeup *interruptWakeup = nullptr;
}

Wakeup::Wakeup() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Wakeup::~Wakeup()
{
    if (fd >= 0)
        close(fd);
}

void Wakeup::Notify() const
{
    if (pending.exchange(true))
        return;  // still readable: the waiter has not taken the last one back yet
    const uint64_t one = 1;
    // A full counter is still readable: nothing is lost when the write fails.
    while (fd >= 0 && write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Wakeup::Clear() const
{
    uint64_t n = 0;
    while (fd >= 0 && read(fd, &n, sizeof n) < 0 && errno == EINTR) {
    }
    // After the read: a Notify between the two finds pending still set and writes nothing,
    // and what it announced is seen by the waiter, which looks only after Clear.
    pending.store(false);
}

const Wakeup &InterruptWakeup()
{
    static const Wakeup w;
    interruptWakeup = &w;
    return w;
}

void NotifyInterrupt()
{
    if (interruptWakeup)
        interruptWakeup->Notify();
}
