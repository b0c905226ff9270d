// One connection's conversation: cuts incoming bytes into requests, runs them on the
// model and sends the replies, paced and with faults as configured.
#pragma once

#include "ascii_frame.h"
#include "fault_injector.h"
#include "forward_record_server.h"
#include "plc_model.h"
#include "request_handler.h"
#include "rtu_frame.h"

#include <QElapsedTimer>
#include <QObject>

#include <functional>

namespace dvpsim {

// Counters shared by all sessions, printed at exit.
struct ServeStats {
    quint64 requests = 0;  // frames or records that reached the model
    quint64 replies = 0;   // replies put on the wire (faulted ones included)
    quint64 ignored = 0;   // bad LRC or byte sum, malformed, or not ours
};

struct SessionConfig {
    Limits limits;
    bool forward = false;      // input is forwarding records instead of ASCII frames
    bool rtu = false;          // input and replies are Modbus RTU frames
    int paceBaud = 0;          // 0: reply at once
    int paceBitsPerChar = 10;  // 11 for RTU's 8E1
    int turnaroundUs = 0;      // a PLC's own time per request, before its reply starts
};

class Session {
public:
    using Writer = std::function<void(const QByteArray &)>;

    Session(PlcModel &model, const SessionConfig &config, FaultInjector &faults, ServeStats &stats,
            Writer writer);

    void receive(const QByteArray &bytes);

    // Microseconds a reply is held back for pacing: request and reply on the bus,
    // 10 bits per character unless told.
    static qint64 paceDelayUs(int baud, qint64 requestChars, qint64 replyChars,
                              int bitsPerChar = 10);

private:
    void serveAscii(const QByteArray &frame);
    void serveRecord(const QByteArray &record);
    void serveAdu(const QByteArray &adu, int requestChars);
    void send(const QByteArray &replyAdu, int requestChars);

    PlcModel &mModel;
    SessionConfig mConfig;
    FaultInjector &mFaults;
    ServeStats &mStats;
    Writer mWriter;
    AsciiFrameSplitter mAscii;
    ForwardRecordSplitter mRecords;
    RtuFrameSplitter mRtu;
    QElapsedTimer mLastInput;
    QElapsedTimer mClock;   // the pace's time base
    QObject mTimerContext;  // delayed replies die with the session
};

}  // namespace dvpsim
