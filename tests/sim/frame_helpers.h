// Small helpers shared by the simulator tests.
#pragma once

#include "ascii_frame.h"
#include "plc_model.h"
#include "request_handler.h"

#include <QByteArray>
#include <string>

namespace dvpsim_test {

// Runs one ASCII request frame (without CR LF) through parser, model and builder.
// Returns the reply frame without CR LF, "" for silence, "<malformed>"/"<lrc>" when
// the request itself is rejected.
inline std::string Serve(dvpsim::PlcModel &model, const std::string &request,
                         const dvpsim::Limits &limits = dvpsim::Limits())
{
    QByteArray adu;
    const dvpsim::FrameStatus st =
        dvpsim::ParseAsciiFrame(QByteArray::fromStdString(request + "\r\n"), &adu);
    if (st == dvpsim::FrameStatus::Malformed)
        return "<malformed>";
    if (st == dvpsim::FrameStatus::BadLrc)
        return "<lrc>";
    const QByteArray reply = dvpsim::HandleRequest(model, adu, limits);
    if (reply.isEmpty())
        return "";
    QByteArray frame = dvpsim::BuildAsciiFrame(reply);
    frame.chop(2);
    return frame.toStdString();
}

}  // namespace dvpsim_test
