// Keeps a late reply from passing for another request's. A serial Modbus reply carries no
// transaction number: a station that answers after the response timeout hands its old answer to
// whatever was asked next, and a reply of the same shape (D0:3 after D100:3) decodes as good
// data of the wrong block. The rule kept here, per station:
// - a request that got no whole reply in time is owed; its reply may still come;
// - the same request goes again at once (a retry): whatever answer comes carries its data;
// - a different request waits while an owed reply is within the station's late bound, with
//   the line watched; an owed reply that comes meanwhile is read off and dropped;
// - a reply that comes outside any request's window is late: it is measured, and the station's
//   timeout raised to cover it, said once;
// - a station that fell silent keeps what it was asked (a stalled PLC answers its kept requests
//   in order once it resumes): its owed requests outlast the bound, and a reply that comes while
//   one of another request is owed is taken as that one's, not the current one's.
#ifndef DVPHOST_LATE_REPLIES_H
#define DVPHOST_LATE_REPLIES_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>

class LateReplies {
public:
    explicit LateReplies(int timeoutMs);

    // The response timeout for this station: --timeout, or what its late replies measured.
    int TimeoutMs(int station) const;
    // How long the line must still stay quiet before `request` may go to `station`; 0: at once.
    qint64 QuietNeededNs(int station, const QByteArray &request, qint64 nowNs);
    // Whether the wait before `request` is owed to bytes that came in part (else to silence).
    bool OwedPartly(int station) const;

    void Sent(int station, const QByteArray &request, qint64 nowNs);
    // A whole reply of `station` came in the window of the request last sent: false when it is
    // an owed reply to another request, to be dropped (the window goes on).
    bool Answers(int station, qint64 nowNs);
    // The request last sent got no whole reply in time (`partly`: some bytes did come).
    void NoWholeReply(bool partly);
    // A whole reply of `station` came with no request of its own on the wire.
    void Late(int station, qint64 nowNs);
    // Whether `station` owes a reply (a reply of it in another station's window is a late one).
    bool Owes(int station, qint64 nowNs);
    // True when no station owes anything, not even a reply past its bound: then no reply that
    // comes is a stale one.
    bool NothingOwed() const;

    // Lines to say once ("station 1 answers after 1.6 s, ..."), taken by the caller.
    QStringList TakeNotes();
    int LateCount() const { return lateCount; }
    // Each late reply since the last call: its station and how long after its request it came.
    QList<QPair<int, qint64>> TakeLateReplies();

private:
    struct Owed {
        QByteArray request;
        qint64 sentNs = 0;
        bool heardSince = false;  // the station spoke within this one's bound, not its answer
        bool partly = false;
    };
    struct Station {
        QList<Owed> owed;  // oldest first
        int timeoutMs = 0;
        qint64 longestLateNs = 0;
        bool said = false;
    };

    qint64 BoundNs(const Station &s) const;
    void Expire(Station &s, qint64 nowNs) const;
    void Heard(Station &s, qint64 nowNs) const;
    void Measure(int station, Station &s, qint64 lateNs);

    const int timeoutMs;
    QMap<int, Station> stations;
    int lastStation = -1;
    QByteArray lastRequest;
    qint64 lastSentNs = 0;
    QStringList notes;
    QList<QPair<int, qint64>> heardLate;  // bounded: taken after every transaction
    int lateCount = 0;
};

// Splits whole replies off the front of `bytes` (stale input read between requests) and returns
// the station of each; what cannot be a reply's start is skipped, an unfinished tail is kept.
QList<int> TakeReplies(QByteArray *bytes, bool rtu);
// The station of the one whole reply `bytes` are, as TakeReplies finds it; -1 when they are
// none or more than one. crcOk: the caller found the CRC of RTU `bytes` sound already.
int OneReplyStation(const QByteArray &bytes, bool rtu, bool crcOk = false);

#endif
