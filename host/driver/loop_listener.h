// What the communication thread tells the rest of dvphost. Every call comes on that thread,
// between two exchanges, so an implementation needs its own lock only for what other threads
// read.
#ifndef DVPHOST_LOOP_LISTENER_H
#define DVPHOST_LOOP_LISTENER_H

#include "dvpdriver.h"
#include "wire/reply_diagnosis.h"

#include <QList>
#include <QString>

inline bool IsGoodResult(int code)
{
    return code == 1 || code == 100;
}
inline bool IsGiveUpResult(int code)
{
    return code != 0 && !IsGoodResult(code);
}
// The driver's "no reply, retries used up" codes, on either path.
inline bool IsSilenceResult(int code)
{
    return (code >= 41 && code <= 52) || (code >= 141 && code <= 152);
}

// How the last try of a job ended, beside the driver's result code.
struct TryReport {
    ReplyDiagnosis diagnosis;
    int attempts = 0;   // frames sent for it since the last result other than "retry"
    int timeoutMs = 0;  // the response timeout each attempt waited
};

class LoopListener {
public:
    virtual ~LoopListener() = default;
    // At the top of every turn of the loop, also while it idles or holds the line.
    virtual void OnTurn() {}
    virtual void OnFrameSent(const PlcVar &job) { Q_UNUSED(job); }
    // A job left its list or rotated (good, or given up): the driver's finished-job record.
    virtual void OnRetired(const PlcVar &finished, int resultCode, const TryReport &last)
    {
        Q_UNUSED(finished);
        Q_UNUSED(resultCode);
        Q_UNUSED(last);
    }
    virtual void OnCallback(int32_t clientKind, int32_t clientId, int32_t status)
    {
        Q_UNUSED(clientKind);
        Q_UNUSED(clientId);
        Q_UNUSED(status);
    }
    // A whole reply of `station` came after its request's timeout, `ms` after the request.
    virtual void OnLateReply(int station, double ms)
    {
        Q_UNUSED(station);
        Q_UNUSED(ms);
    }
    // ComCommunication had nothing to send, twice in a row: the driver holds no job.
    virtual void OnIdle() {}
    // The link failed for good; the loop ends after this call.
    virtual void OnLinkLost(const QString &why) { Q_UNUSED(why); }
    // With a link that is opened again: the driver's queued writes and one-shot reads are
    // withdrawn right after this call, before anything more is sent (at the loss, the asked-for
    // job on the wire given up with them, and once the link is back, what was queued while it
    // was down): every one queued so far will not go out. why: the link's failure.
    virtual void OnWithdraw(const QString &why) { Q_UNUSED(why); }
    // Ctrl-C (or SIGTERM) came: whoever waits for the loop's results should look now. Once per
    // run; the loop goes on until it is stopped.
    virtual void OnInterrupt() {}
    // The loop has ended (stopped, finished, the link lost): it reports nothing more.
    virtual void OnLoopEnd() {}
    // The next time on the loop's clock this listener needs a turn while the loop idles or
    // holds the line (a probe due); the loop sleeps until then. -1: none.
    virtual qint64 NextTurnNs() const { return -1; }
    // A write or one-shot read of this listener's is queued and not ended: a hold of the line
    // (an --interval pause) lets it go out now rather than at the hold's end.
    virtual bool JobWaiting() const { return false; }
    // A name for the job in the trace ("M1534:4" for the bits a user asked for), or empty.
    virtual QString Label(const PlcVar &job) const
    {
        Q_UNUSED(job);
        return QString();
    }
};

// The earliest turn the listeners need; -1: none.
inline qint64 EarliestTurnNs(const QList<LoopListener *> &listeners)
{
    qint64 next = -1;
    for (const LoopListener *l : listeners) {
        const qint64 t = l->NextTurnNs();
        if (t >= 0 && (next < 0 || t < next))
            next = t;
    }
    return next;
}

#endif
