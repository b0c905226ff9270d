// The byte link to the PLC (a serial port or a TCP serial device server) and the way one
// request/reply exchange runs over it.
#ifndef DVPHOST_LINK_H
#define DVPHOST_LINK_H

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
    int responseTimeoutMs = 500;  // request sent -> first reply byte
    int charTimeoutMs = 50;       // gap between reply bytes that ends the reply
    int connectTimeoutMs = 3000;
    // After a reply that did not come whole, how long the line must be silent before the next
    // request; -1: two response timeouts. A scan, asking stations that mostly stay silent, waits
    // none and lets the reply check reject a late answer.
    int lateReplySettleMs = -1;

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

// The wait before a request, after a reply that did not come whole in time.
struct Settle {
    qint64 waitedMs = 0;  // 0: the line was quiet
    int discarded = 0;    // stale bytes thrown away
};

class Link {
public:
    virtual ~Link();

    // Every wait of the link ends within a few tens of milliseconds once *abort is non-zero.
    void SetAbort(const QAtomicInt *flag) { abort = flag; }

    virtual bool Open(QString *error) = 0;
    // Why the link failed: "link closed by the peer", "device gone", ...
    virtual QString FailureText() const = 0;

    // Discards stale input; before a request to the station whose reply did not come whole,
    // waits until the line has been quiet for two response timeouts (lateReplySettleMs when
    // set), so that a late reply is not taken for this one's. A request to another station goes at
    // once: a late reply would carry the wrong station and fail its check, which costs a retry, not
    // a wrong value.
    Settle SettleLine(int station);
    // Sends the request and collects the reply: until CR LF after a ':' or replyLength bytes,
    // whichever comes first (RTU: replyLength bytes, a 5-byte exception reply, or 3.5
    // characters of silence on a serial port); nothing when replyLength is 0.
    Exchange Transact(const QByteArray &request, int replyLength, int station);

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

    const QAtomicInt *abort = nullptr;
    // Set when a reply did not come whole in time: it may still arrive, and must not be taken
    // for the next request's (Modbus ASCII frames carry no transaction number).
    bool replyMayBeLate = false;
    int lateStation = -1;
    qint64 lateSinceMs = 0;
};

#endif
