#include "other_master.h"

#include "reply_diagnosis.h"
#include "rtu_line.h"

#include <cstring>
#include <limits>

namespace {

int Word(const char *m, int at)
{
    return quint8(m[at]) << 8 | quint8(m[at + 1]);
}

bool LrcOk(const QByteArray &bytes)
{
    quint8 sum = 0;
    for (const char b : bytes)
        sum = quint8(sum + quint8(b));
    return sum == 0;
}

// The role and fields of the n bytes of a message at m, all but the message itself.
HeardFrame Shape(const char *m, int n)
{
    HeardFrame f;
    if (n < 3)
        return f;
    f.station = quint8(m[0]);
    f.function = quint8(m[1]);
    auto request = [&](int quantity) {
        f.role = FrameRole::Request;
        f.address = Word(m, 2);
        f.quantity = quantity;
        return f;
    };
    const int count = quint8(m[2]);
    if (f.function & 0x80) {
        f.role = n == 3 ? FrameRole::Reply : FrameRole::NotAFrame;
        return f;
    }
    switch (f.function) {
    case 1:
    case 2:
    case 3:
    case 4:
        // A read's reply carries a byte count; registers come in pairs of bytes, so six bytes
        // of a register read are always a request. Of a bit read, with a count of 3, either.
        if (n == 6 && (f.function >= 3 || count != 3))
            return request(Word(m, 4));
        if (n == 3 + count && count > 0)
            f.role = n == 6 ? FrameRole::Either : FrameRole::Reply;
        if (f.role == FrameRole::Either) {
            f.address = Word(m, 2);
            f.quantity = Word(m, 4);
        }
        return f;
    case 5:
    case 6:
        if (n == 6) {
            f.role = FrameRole::Either;
            f.address = Word(m, 2);
            f.quantity = 1;
        }
        return f;
    case 15:
    case 16:
        if (n >= 7 && n == 7 + quint8(m[6]))
            return request(Word(m, 4));
        if (n == 6)
            f.role = FrameRole::Reply;
        return f;
    }
    return f;
}

}  // namespace

HeardFrame ClassifyMessage(const QByteArray &m)
{
    HeardFrame f = Shape(m.constData(), m.size());
    if (m.size() >= 3)
        f.message = m;
    return f;
}

bool RtuReplyShapeOf(const QByteArray &frame, int station)
{
    if (frame.size() < 5)
        return false;
    const HeardFrame f = Shape(frame.constData(), frame.size() - 2);
    return f.role == FrameRole::Reply && f.station == station;
}

HeardFrame ClassifyFrame(const QByteArray &frame, bool rtu)
{
    if (rtu) {
        if (frame.size() < 5 || !RtuCrcOk(frame))
            return HeardFrame();
        return ClassifyMessage(frame.left(frame.size() - 2));
    }
    QByteArray bytes;
    if (!AsciiFrameBytes(frame, &bytes) || bytes.size() < 4 || !LrcOk(bytes))
        return HeardFrame();
    bytes.chop(1);
    return ClassifyMessage(bytes);
}

QList<HeardFrame> TakeFrames(QByteArray *bytes, bool rtu)
{
    QList<HeardFrame> found;
    for (int guard = 0; guard < 100000 && !bytes->isEmpty(); ++guard) {
        if (rtu) {
            // A request's shape first, then a reply's: whichever is whole with a sound CRC.
            const int lengths[] = {RtuRequestLength(*bytes), RtuReplyFrameLength(*bytes)};
            bool taken = false, wait = false;
            for (const int n : lengths) {
                if (n < 0 || (n > 0 && bytes->size() < n)) {
                    wait = true;
                    continue;
                }
                const HeardFrame f = n > 0 ? ClassifyFrame(bytes->left(n), true) : HeardFrame();
                if (f.role != FrameRole::NotAFrame) {
                    found.append(f);
                    bytes->remove(0, n);
                    taken = true;
                    break;
                }
            }
            if (taken)
                continue;
            if (wait)
                break;
            bytes->remove(0, 1);  // not a frame's start
            continue;
        }
        const int colon = bytes->indexOf(':');
        if (colon < 0) {
            bytes->clear();
            break;
        }
        bytes->remove(0, colon);
        const int end = bytes->indexOf("\r\n");
        if (end < 0)
            break;
        const int next = bytes->indexOf(':', 1);
        if (next >= 0 && next < end) {
            bytes->remove(0, next);  // a frame cut short, then another
            continue;
        }
        HeardFrame f = ClassifyFrame(bytes->left(end + 2), false);
        if (f.role == FrameRole::NotAFrame) {
            // Its station all the same, as a late reply's that came garbled is booked.
            const int hi = end > 2 ? HexDigitValue(bytes->at(1)) : -1;
            const int lo = end > 2 ? HexDigitValue(bytes->at(2)) : -1;
            f.station = hi >= 0 && lo >= 0 ? hi * 16 + lo : -1;
        }
        if (f.role != FrameRole::NotAFrame || f.station >= 0)
            found.append(f);
        bytes->remove(0, end + 2);
    }
    return found;
}

void OtherMasters::Sent(int station, const QByteArray &message)
{
    ours.insert(station, message);
    lastEither.clear();
}

bool OtherMasters::Heard(const HeardFrame &f)
{
    if (f.role == FrameRole::NotAFrame)
        return false;
    bool theirs = false;
    bool request = false;
    if (f.role == FrameRole::Request && ours.value(f.station) == f.message) {
        // dvphost's own request heard back: an adapter that echoes what it sends.
        return true;
    }
    if (f.role == FrameRole::Request) {
        theirs = request = true;
    } else if (f.role == FrameRole::Either) {
        // A write echo is dvphost's own late one when it matches what dvphost last sent there.
        if (ours.value(f.station) == f.message)
            return false;
        theirs = true;
        request = lastEither != f.message;  // the second of twins is the station's echo
        lastEither = request ? f.message : QByteArray();
    } else if (pending.contains(f.station)) {
        theirs = true;
    }
    if (f.role != FrameRole::Either)
        lastEither.clear();
    if (!theirs)
        return false;
    framesHeard++;
    if (request) {
        pending.insert(f.station, f);
        requests[f.station]++;
        return true;
    }
    // The station answered another master: now it is sure, and said once.
    const HeardFrame asked = pending.take(f.station);
    if (!said.value(f.station)) {
        said.insert(f.station, true);
        QString what;
        if (asked.function >= 0)
            what = QStringLiteral(" (function %1, address 0x%2, quantity %3)")
                       .arg(asked.function, 2, 10, QLatin1Char('0'))
                       .arg(asked.address, 4, 16, QLatin1Char('0'))
                       .arg(asked.quantity);
        notes.append(OtherMasterSentence(f.station) + what
                     + QStringLiteral(": two masters on one line garble each other's "
                                      "exchanges (timeouts, failed checks)"));
    }
    return true;
}

bool OtherMasters::Foreign(const HeardFrame &f, int station, const QByteArray &asked) const
{
    switch (f.role) {
    case FrameRole::NotAFrame: return false;
    case FrameRole::Request: return true;
    case FrameRole::Either: {
        const int function = asked.size() >= 2 ? quint8(asked.at(1)) : -1;
        if (f.station != station || f.function != function)
            return !asked.isEmpty();
        // A write echo is the request's own bytes; a bit read reply with three data bytes is
        // the one asked for.
        return (function == 5 || function == 6) && f.message != asked;
    }
    case FrameRole::Reply: return f.station != station && pending.contains(f.station);
    }
    return false;
}

bool OtherMasters::WholeForeignRtuFrame(const QByteArray &bytes, int station,
                                        const QByteArray &asked) const
{
    const int n = bytes.size();
    if (n != RtuRequestLength(bytes) && n != RtuReplyFrameLength(bytes))
        return false;
    return Foreign(ClassifyFrame(bytes, true), station, asked);
}

int OtherMasters::RtuBytesBeforeLook(const QByteArray &bytes, const char *more, int available) const
{
    const int n = bytes.size();
    // A request's byte count (its seventh byte) is the last one a length depends on: until the
    // first seven are in, here or in what follows, every length is still open.
    const int kHead = 7;
    const char *head = bytes.constData();
    char joined[kHead];
    if (n < kHead) {
        if (n + qMax(available, 0) < kHead)
            return 1;
        std::memcpy(joined, head, size_t(n));
        std::memcpy(joined + n, more, size_t(kHead - n));
        head = joined;
    }
    const int known = qMax(n, kHead);
    int next = std::numeric_limits<int>::max();
    for (const int length : {RtuRequestLength(head, known), RtuReplyFrameLength(head, known)}) {
        if (length > n)
            next = qMin(next, length - n);
    }
    return next;
}

QStringList OtherMasters::TakeNotes()
{
    QStringList taken;
    taken.swap(notes);
    return taken;
}

QString OtherMasterSentence(int station)
{
    return QStringLiteral("another master is polling station %1 on this line").arg(station);
}
