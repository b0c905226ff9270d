// Decoding of a checked read reply into the local copy.
#ifndef DVP_REPLY_DECODER_H
#define DVP_REPLY_DECODER_H

#include "core/dvpdriver.h"
#include "registers/register_store.h"

#include <QByteArray>

// Writes the values the reply carries for `frame` into the image (single-station) or the
// station entries (multi-station). Elements outside the area are skipped. Caller holds the
// image lock.
void DecodeReply(const QByteArray &reply, const SendFrame &frame, RegisterImage &image,
                 StationRegisterList &stations, bool multiStation);

#endif
