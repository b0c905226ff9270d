// The byte link to the PLC (a serial port, a TCP serial device server, or a Modbus TCP device)
// and the way one
// request/reply exchange runs over it.
#ifndef DVPHOST_LINK_H
#define DVPHOST_LINK_H

#include "late_replies.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <memory>

class QIODevice;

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
    // Whether a station that let a request time out is waited for before it is asked something
    // else. A scan, asking stations that mostly stay silent, waits none and lets the reply check
    // reject a late answer.
    bool waitForLateReplies = true;

    int BitsPerChar() const { return 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits; }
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

    // Every wait of the link ends within a few tens of milliseconds once *abort is non-zero.
    void SetAbort(const QAtomicInt *flag) { abort = flag; }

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
    QStringList TakeNotes() { return late.TakeNotes(); }
    int LateReplyCount() const { return late.LateCount(); }

protected:
    explicit Link(const LinkSettings &settings);
    virtual QIODevice *Device() const = 0;
    virtual bool Healthy() const = 0;
    bool Aborted() const { return abort && abort->loadAcquire(); }

    LinkSettings settings;
    QElapsedTimer clock;

private:
    enum class Wait { Ready, Timeout, Broken, Aborted };
    // waitForReadyRead in short slices, so that a stop request is seen at once.
    Wait WaitReadable(qint64 ms);

    // Reads what has come, and books each whole reply in it as a late one.
    int DrainStale();

    const QAtomicInt *abort = nullptr;
    LateReplies late;
    QByteArray stale;  // bytes read between requests, not yet a whole reply
};

#endif
