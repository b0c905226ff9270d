// The byte link to the PLC (a serial port or a TCP serial device server) and the way one
// request/reply exchange runs over it.
#ifndef DVPHOST_LINK_H
#define DVPHOST_LINK_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <memory>

class QIODevice;

struct LinkSettings {
    QString port;             // serial device, or empty
    QString tcpHost;          // serial device server, or empty
    quint16 tcpPort = 0;
    int baud = 9600;
    int dataBits = 7;
    char parity = 'E';        // 'N', 'E', 'O'
    int stopBits = 1;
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
};

class Link {
public:
    virtual ~Link();
    static std::unique_ptr<Link> Create(const LinkSettings &settings);

    virtual bool Open(QString *error) = 0;
    // Tries to get a lost link back (a device server that dropped the connection).
    virtual bool Reopen(QString *error) { return Open(error); }

    // Discards stale input, sends the request and collects the reply: until CR LF after a ':'
    // or replyLength bytes, whichever comes first; nothing when replyLength is 0.
    Exchange Transact(const QByteArray &request, int replyLength);

protected:
    explicit Link(const LinkSettings &settings);
    virtual QIODevice *Device() const = 0;
    virtual bool Healthy() const = 0;

    LinkSettings settings;
    QElapsedTimer clock;

private:
    void DiscardInput();
    // Set when a reply did not come whole in time: it may still arrive, and must not be taken
    // for the next request's (Modbus ASCII frames carry no transaction number).
    bool replyMayBeLate = false;
};

#endif
