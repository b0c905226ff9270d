// The byte link to the PLC (a serial port, a TCP serial device server, or a Modbus TCP device)
// and the way one
// request/reply exchange runs over it.
#ifndef DVPHOST_LINK_H
#define DVPHOST_LINK_H

#include "late_replies.h"
#include "other_master.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <memory>

struct LinkSettings {
    QString port;     // serial device, or empty
    QString tcpHost;  // serial device server, or empty
    quint16 tcpPort = 0;
    int baud = 9600;
    int dataBits = 7;
    char parity = 'E';  // 'N', 'E', 'O'
    int stopBits = 1;
    bool rtu = false;             // Modbus RTU: binary replies, ended by length or silence
    bool modbusTcp = false;       // Modbus TCP to tcpHost: replies ended by their MBAP length
    int responseTimeoutMs = 500;  // request sent -> first reply byte
    int charTimeoutMs = 50;       // gap between reply bytes that ends the reply
    int connectTimeoutMs = 3000;
    bool baudGiven = false;  // --baud was given (a TCP link has no baud of its own)
    // Whether a station that let a request time out is waited for before it is asked something
    // else. A scan, asking stations that mostly stay silent, waits none and lets the reply check
    // reject a late answer.
    bool waitForLateReplies = true;

    int BitsPerChar() const { return 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits; }
    // The baud the line runs at, 0 when none is known (a TCP link without --baud), -1 when
    // there is no serial line at all (Modbus TCP).
    int LineBaud() const
    {
        if (modbusTcp)
            return -1;
        return tcpHost.isEmpty() || baudGiven ? baud : 0;
    }
    QString Describe() const;
};

struct Exchange {
    QByteArray reply;     // exactly the bytes received
    qint64 sentAtNs = 0;  // monotonic times of the exchange
    qint64 doneAtNs = 0;
    bool linkLost = false;
    bool aborted = false;  // the loop is stopping: the exchange was cut short
};

// The wait before a request, for a reply owed by its station.
struct Settle {
    qint64 waitedMs = 0;  // 0: the line was quiet
    int discarded = 0;    // stale bytes thrown away
    bool partly = false;  // the owed reply had come in part (else not at all)
};

class Link {
public:
    virtual ~Link();

    // Every wait of the link ends at once when stopFd turns readable (*abort is then non-zero);
    // when interruptFd does (Ctrl-C), onInterrupt is called once and the wait goes on.
    void SetWakeups(const QAtomicInt *flag, int stopFd, int interruptFd,
                    std::function<void()> onInterrupt);

    virtual bool Open(QString *error) = 0;
    // Why the link failed: "link closed by the peer", "device gone", ...
    virtual QString FailureText() const = 0;

    // Reads off stale input (a late reply, measured as such); before a request to a station
    // that owes a reply to another request, waits while that reply may still come (see
    // LateReplies), so that it is not taken for this one's. The same request again (a retry)
    // goes at once: any answer to it carries the data asked for. A request to another station
    // goes at once: a late reply would carry the wrong station.
    Settle SettleLine(int station, const QByteArray &request);
    // Sends the request and collects the reply: until CR LF after a ':' or replyLength bytes,
    // whichever comes first (RTU: replyLength bytes, a 5-byte exception reply, or 3.5
    // characters of silence on a serial port; Modbus TCP: the length its header gives); nothing
    // when replyLength is 0. An owed reply of another request (in Modbus TCP, a frame of another
    // transaction) that comes first is dropped and the wait goes on.
    Exchange Transact(const QByteArray &request, int replyLength, int station);
    // The station's response timeout: --timeout, raised for a station that answers later.
    int TimeoutMs(int station) const { return late.TimeoutMs(station); }
    // Lines to say once: a station found to answer late.
    QStringList TakeNotes() { return late.TakeNotes() + others.TakeNotes(); }
    // Requests heard from another master on the line, per station they asked.
    const QMap<int, qint64> &OtherMasterRequests() const { return others.RequestsHeard(); }
    int LateReplyCount() const { return late.LateCount(); }
    QList<QPair<int, qint64>> TakeLateReplies() { return late.TakeLateReplies(); }
    // Grows with every late reply and every frame of another master's: while it stays, there
    // are no new notes, late replies or counts to take.
    qint64 News() const { return qint64(late.LateCount()) + others.FramesHeard(); }

protected:
    explicit Link(const LinkSettings &settings);
    // The open device's descriptor (non-blocking), -1 when closed. Once open, its bytes go
    // through read() and write() here, not through the Qt device.
    virtual int Fd() const = 0;
    // Whether the line between frames stays silent for the RTU frame gap: a serial line.
    virtual bool KeepsFrameGap() const { return false; }
    bool Healthy() const { return Fd() >= 0 && ioError.isEmpty(); }
    bool Aborted() const { return abort && abort->loadAcquire(); }
    // Readable once the link is to stop (-1: no such wake-up), for a wait of Open's own.
    int StopFd() const { return stopFd; }
    // A new link: nothing has failed yet.
    void ResetFailure();

    LinkSettings settings;
    QElapsedTimer clock;
    QString ioError;          // why the device failed, empty while it works
    bool peerClosed = false;  // it failed because the other side closed
    // A read of 0 bytes is the peer's end (a socket), not "nothing yet" (a raw terminal).
    bool zeroReadEnds = false;

private:
    enum class Wait { Ready, Timeout, Broken, Aborted };
    // One poll of the device and the wake-ups, up to ms (ns precision).
    Wait WaitFor(bool writable, qint64 ns);
    Wait WaitReadable(qint64 ms) { return WaitFor(false, ms * 1000000); }
    // Reads what the device holds into *to; false when it failed.
    bool ReadSome(QByteArray *to);
    // Writes the whole request within budgetNs; false when it failed or stalled.
    bool WriteAll(const QByteArray &bytes, qint64 budgetNs, bool *aborted);
    // RTU on a serial line: waits until the line was silent for the frame gap.
    void KeepFrameGap();

    // Reads what has come, and books each whole reply in it as a late one.
    int DrainStale();
    // The message (station, function, data) of one of dvphost's own requests: what a reply or
    // another master's frame is told apart from; empty when it is no sound frame.
    QByteArray AskedMessage(const QByteArray &request) const;

    const QAtomicInt *abort = nullptr;
    int stopFd = -1;
    int interruptFd = -1;
    std::function<void()> onInterrupt;
    qint64 lastLineNs = 0;  // the last byte seen on the line, either way
    LateReplies late;
    OtherMasters others;
    QByteArray stale;  // bytes read between requests, not yet a whole reply
    QByteArray readBuffer;  // Transact's reads, its capacity kept
};

#endif
