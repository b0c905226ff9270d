// Another master on the line. Two masters on one RS-485 line garble each other's exchanges,
// and all their users see is timeouts and failed checks. The frames dvphost hears that answer
// none of its requests tell: a frame shaped as a request (function, address, quantity) is
// another master's, and the station's reply follows it. Heard, they are counted, dropped
// rather than taken for a reply, and said in words once per station.
#ifndef DVPHOST_OTHER_MASTER_H
#define DVPHOST_OTHER_MASTER_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QStringList>

// What a frame is by its shape. A write of one coil or register (functions 5 and 6) is
// answered by its own echo: either, until the context tells.
enum class FrameRole { NotAFrame, Request, Reply, Either };

struct HeardFrame {
    FrameRole role = FrameRole::NotAFrame;
    int station = -1;
    int function = -1;
    int address = -1;   // a request's first Modbus address
    int quantity = -1;  // a request's quantity (1 for functions 5 and 6)
    QByteArray message;  // station, function and data, without framing
};

// The role of a Modbus message (station, function, data; no checksum).
HeardFrame ClassifyMessage(const QByteArray &message);
// Whether an RTU frame, its CRC unchecked, has the shape of a reply of `station`: what
// ClassifyFrame finds it to be when its CRC is sound.
bool RtuReplyShapeOf(const QByteArray &frame, int station);
// The role of one whole frame as received: ASCII ':' ... LRC CR LF, or RTU with its CRC; a frame
// whose checksum fails is NotAFrame.
HeardFrame ClassifyFrame(const QByteArray &frame, bool rtu);
// Splits whole frames, requests and replies, off the front of `bytes` (input read between
// requests); what cannot begin a frame is skipped, an unfinished tail kept. An ASCII frame whose
// LRC fails comes as NotAFrame with the station its first digits name.
QList<HeardFrame> TakeFrames(QByteArray *bytes, bool rtu);

class OtherMasters {
public:
    // A request of dvphost's own went to the station (its echo is then no stranger's).
    void Sent(int station, const QByteArray &message);
    // A frame heard that no request of dvphost's has out: true when it is another master's
    // (a request, or the reply to one) or dvphost's own request heard back (a line that echoes:
    // dropped, not counted), false when it may be a late reply of dvphost's own.
    bool Heard(const HeardFrame &f);
    // Whether a frame that came in the window of dvphost's request `asked` (its message) to
    // `station` is another master's: a request, a write echo or bit read reply that is not the
    // one asked for, or the reply of another station to another master's request.
    bool Foreign(const HeardFrame &f, int station, const QByteArray &asked) const;
    // RTU, whose frames end by length: whether the bytes so far are exactly one whole frame
    // that Foreign() takes for another master's, so that the wait for the reply ends there.
    bool WholeForeignRtuFrame(const QByteArray &bytes, int station, const QByteArray &asked) const;
    // RTU: how many more bytes may be taken at once (at least 1) before WholeForeignRtuFrame
    // could first say yes: up to the length a request or a reply with these first bytes has.
    // The `available` bytes at `more`, which follow `bytes`, tell those lengths early.
    int RtuBytesBeforeLook(const QByteArray &bytes, const char *more = nullptr,
                           int available = 0) const;

    // Sentences to say once: "another master is polling station 3 on this line (...)".
    QStringList TakeNotes();
    // Requests heard from other masters, per station asked.
    const QMap<int, qint64> &RequestsHeard() const { return requests; }
    // Frames Heard() took for another master's so far.
    qint64 FramesHeard() const { return framesHeard; }

private:
    QMap<int, QByteArray> ours;     // the last message dvphost sent to each station
    QMap<int, HeardFrame> pending;  // another master's request, not answered yet
    QMap<int, qint64> requests;
    QMap<int, bool> said;
    QByteArray lastEither;  // a write echo's first half, waiting for its twin
    QStringList notes;
    qint64 framesHeard = 0;
};

// "another master is polling station 3 on this line": the summary's and the console's sentence.
QString OtherMasterSentence(int station);

#endif
