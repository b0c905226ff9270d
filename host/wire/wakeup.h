// An event a wait can end on: a file descriptor that turns readable when the event is notified,
// so that one poll() waits for the link, a deadline and every wake-up at once.
#ifndef DVPHOST_WAKEUP_H
#define DVPHOST_WAKEUP_H

class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup &) = delete;
    Wakeup &operator=(const Wakeup &) = delete;

    // Safe in a signal handler and from any thread.
    void Notify() const;
    // Takes back every notification so far: the descriptor is no longer readable.
    void Clear() const;
    int Fd() const { return fd; }

private:
    int fd;
};

// Ctrl-C and SIGTERM, for every wait of the process. Create it (call it once) before the
// signal handler is installed; NotifyInterrupt is then safe in the handler.
const Wakeup &InterruptWakeup();
void NotifyInterrupt();

#endif
