// An event a wait can end on: a file descriptor that turns readable when the event is notified,
// so that one poll() waits for the link, a deadline and every wake-up at once.
#ifndef DVPHOST_WAKEUP_H
#define DVPHOST_WAKEUP_H

#include <atomic>

class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup &) = delete;
    Wakeup &operator=(const Wakeup &) = delete;

    // Safe in a signal handler and from any thread. A notification not yet taken back makes
    // the next ones free: no system call for each of a burst.
    void Notify() const;
    // Takes back every notification so far: the descriptor is no longer readable. The waiter
    // looks at what changed after this, so a notification during it is never lost.
    void Clear() const;
    int Fd() const { return fd; }

private:
    int fd;
    mutable std::atomic<bool> pending{false};
};

// Ctrl-C and SIGTERM, for every wait of the process. Create it (call it once) before the
// signal handler is installed; NotifyInterrupt is then safe in the handler.
const Wakeup &InterruptWakeup();
void NotifyInterrupt();

#endif
