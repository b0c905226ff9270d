// Where a Modbus TCP reply ends, and whose it is. The MBAP header says both: the byte count of
// what follows it, and the transaction number of the request it answers.
#ifndef DVPHOST_MBAP_LINE_H
#define DVPHOST_MBAP_LINE_H

#include <QByteArray>
#include <QList>

// Bytes of the MBAP header before the unit id: transaction, protocol id, length.
constexpr int kMbapHeaderBytes = 6;

// The length of the frame that `bytes` begin with: the header and the count its length field
// gives; -1 when the header has not all come, 0 when it is no header (protocol id not 0, or a
// length field of 0).
int MbapFrameLength(const QByteArray &bytes);
// Whether the bytes received so far hold a whole frame.
bool MbapReplyComplete(const QByteArray &reply);
// Whether the reply carries the request's transaction number.
bool MbapSameTransaction(const QByteArray &request, const QByteArray &reply);
// Splits whole frames off the front of `bytes` (stale input read between requests) and returns
// the unit id of each; a byte that begins no header is skipped, an unfinished tail is kept.
QList<int> TakeMbapReplies(QByteArray *bytes);
// The transaction number of a frame; -1 when it is too short to carry one.
int MbapTransaction(const QByteArray &frame);

#endif
