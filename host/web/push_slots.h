// What waits for one push client. The state and the health are each kept as the newest only: a
// newer one takes the place of the one waiting, and each is built when the client can take it,
// so a slow page gets the newest values with the ages of the moment they leave, never a backlog.
// The trace lines ride in the health as the last lines seen; those a slow page never got are
// counted, and the count goes with the next health it gets. (A write's result is not pushed: it
// is the answer to the page's own POST, sent once on that connection.)
#ifndef DVPHOST_WEB_PUSH_SLOTS_H
#define DVPHOST_WEB_PUSH_SLOTS_H

#include <QtGlobal>

enum class PushKind { State, Health };

class PushSlots {
public:
    // A newer one of this kind is there (the one waiting, if any, is replaced).
    void Mark(PushKind kind);
    // The next to build and send, the state before the health; false when none waits.
    bool Take(PushKind *kind);
    bool Waiting() const { return state || health; }

    // For a health built now that holds the last shown of the traceAdded lines added so far:
    // how many lines since the last health this client got it will never see (none for its
    // first: what came before the page is not missed by it).
    qint64 TraceDropped(qint64 traceAdded, int shown);

    // The client's socket took bytes (or had none waiting) at nowMs; Stalled: it has bytes
    // waiting and took none of them for longer than ms.
    void Progress(qint64 nowMs) { progressMs = nowMs; }
    bool Stalled(qint64 nowMs, bool bytesWaiting, qint64 ms) const
    {
        return bytesWaiting && nowMs - progressMs > ms;
    }

private:
    bool state = false;
    bool health = false;
    qint64 traceSeen = -1;  // lines added up to the last health this client got; -1: none yet
    qint64 progressMs = 0;
};

#endif
