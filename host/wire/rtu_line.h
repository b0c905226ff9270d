// Line-time figures of the serial settings, and where a Modbus RTU reply ends. RTU frames carry
// no end mark: a reply is over at the length the driver expects, at an exception reply's five
// bytes, or after 3.5 characters of silence.
#ifndef DVPHOST_RTU_LINE_H
#define DVPHOST_RTU_LINE_H

#include <QByteArray>

// Time of one character on the line: bits per character / baud.
qint64 CharTimeNs(int baud, int bitsPerChar);
// 3.5 characters, at least 1.75 ms as for lines above 19200 baud, in whole milliseconds up.
int RtuSilenceMs(int baud, int bitsPerChar);
// 3.5 characters, at least 1.75 ms as for lines above 19200 baud: the silence between frames.
qint64 RtuSilenceNs(int baud, int bitsPerChar);
// How long the line must still stay silent before a frame may go out, the last byte on it seen
// at lastByteNs (0 or less: it may go now).
qint64 RtuQuietLeftNs(qint64 lastByteNs, qint64 nowNs, int baud, int bitsPerChar);
// Whether the bytes received so far are a whole reply: `replyLength` bytes, or an exception
// reply (station, function | 0x80, code, CRC).
bool RtuReplyComplete(const QByteArray &reply, int replyLength);
// How many of the `available` bytes at `in`, read after `reply`, still belong to it: as many as
// appending them one at a time until RtuReplyComplete would take.
int RtuReplyBytesToTake(const QByteArray &reply, const char *in, int available, int replyLength);
// The length of the reply that `bytes` begin with (station, function, ...): a read's 5 + its
// byte count, a write acknowledgement's 8, an exception's 5; -1 when too few bytes tell, 0 when
// they begin no reply.
int RtuReplyFrameLength(const QByteArray &bytes);
int RtuReplyFrameLength(const char *bytes, int size);
// The length the request that `bytes` begin with has: 8 or 9 + byte count; -1 when too few
// bytes tell, 0 for a function of no known length.
int RtuRequestLength(const QByteArray &bytes);
int RtuRequestLength(const char *bytes, int size);
// Whether the frame's last two bytes are the CRC-16 of the bytes before them (low byte first).
bool RtuCrcOk(const QByteArray &frame);
bool RtuCrcOk(const char *frame, int size);
// The message (station, function, data) with its CRC-16 after it, low byte first.
QByteArray RtuFrame(const QByteArray &message);

#endif
