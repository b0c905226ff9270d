// What the gateway's front-ends (its Modbus TCP connections, its RTU slave) ask of the server:
// the answer to one request, from any thread. Apart, so that the front-ends need not know the
// server that owns them.
#ifndef DVPHOST_GATEWAY_REQUEST_ANSWERER_H
#define DVPHOST_GATEWAY_REQUEST_ANSWERER_H

#include "mbap_reader.h"

#include <QByteArray>
#include <functional>

enum class AnswerNext { Sent, Waits, Close };

class RequestAnswerer {
public:
    virtual ~RequestAnswerer() = default;
    // The station a unit id reaches, or -1.
    virtual int StationOfUnit(int unit) const = 0;
    // Any thread. Sent: the answer is in *pdu. Waits: it needs the line; later gets it on a
    // worker thread. Close: the request cannot be answered (its length disagrees with its
    // function) and ends the connection.
    virtual AnswerNext Answer(const MbapRequest &request, QByteArray *pdu,
                              const std::function<void(const QByteArray &)> &later) = 0;
};

#endif
