/*
 * Finds frame ends from the header's length field, for a reply still coming in and for stale input
 * alike. MbapFrameLength decides, and its three kinds of result (-1, 0, a length) steer the
 * callers.
 */
#include "mbap_line.h"

namespace {

int Word(const QByteArray &bytes, int at)
{
    return (quint8(bytes.at(at)) << 8) | quint8(bytes.at(at + 1));
}

}  // namespace

int MbapFrameLength(const QByteArray &bytes)
{
    if (bytes.size() < kMbapHeaderBytes)
        return -1;
    const int length = Word(bytes, 4);
    if (Word(bytes, 2) != 0 || length == 0)
        return 0;
    // The length counts from the unit id on: a field of 6 makes a frame of 12 bytes.
    return kMbapHeaderBytes + length;
}

bool MbapReplyComplete(const QByteArray &reply)
{
    const int n = MbapFrameLength(reply);
    return n > 0 && reply.size() >= n;
}

int MbapTransaction(const QByteArray &frame)
{
    return frame.size() < 2 ? -1 : Word(frame, 0);
}

bool MbapSameTransaction(const QByteArray &request, const QByteArray &reply)
{
    const int t = MbapTransaction(request);
    return t >= 0 && t == MbapTransaction(reply);
}

QList<int> TakeMbapReplies(QByteArray *bytes)
{
    QList<int> found;
    for (;;) {
        const int n = MbapFrameLength(*bytes);
        if (n < 0 || bytes->size() < n)
            break;
        // Dropping one byte at a time finds the next header after garbage.
        if (n == 0) {
            bytes->remove(0, 1);
            continue;
        }
        // A length field of at least 1 guarantees this byte.
        found.append(quint8(bytes->at(kMbapHeaderBytes)));
        bytes->remove(0, n);
    }
    return found;
}
