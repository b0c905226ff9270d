// One connection's conversation: cuts incoming bytes into requests, runs them on the
// model and sends the replies, paced and with faults as configured.
#pragma once

#include "ascii_frame.h"
#include "fault_injector.h"
#include "forward_record_server.h"
#include "mbap_frame.h"
#include "plc_model.h"
#include "request_handler.h"
#include "rtu_frame.h"

#include <QElapsedTimer>
#include <QObject>

#include <deque>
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
    bool modbusTcp = false;    // input and replies are Modbus TCP frames, replies in order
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
    // Why the connection is to be closed (a broken Modbus TCP header); empty while it serves.
    QString closeReason() const { return mCloseReason; }

    // Microseconds a reply is held back for pacing: request and reply on the bus,
    // 10 bits per character unless told.
    static qint64 paceDelayUs(int baud, qint64 requestChars, qint64 replyChars,
                              int bitsPerChar = 10);

private:
    void serveAscii(const QByteArray &frame);
    void serveRecord(const QByteArray &record);
    void serveMbap();
    void serveAdu(const QByteArray &adu, int requestChars, quint16 transaction = 0);
    void send(const QByteArray &replyAdu, int requestChars, quint16 transaction);
    // Modbus TCP answers one connection's requests in order: a reply held back (delay,
    // turnaround) holds back those behind it.
    void sendInOrder(const QByteArray &bytes, qint64 delayUs);
    void releaseHeld();

    PlcModel &mModel;
    SessionConfig mConfig;
    FaultInjector &mFaults;
    ServeStats &mStats;
    Writer mWriter;
    AsciiFrameSplitter mAscii;
    ForwardRecordSplitter mRecords;
    RtuFrameSplitter mRtu;
    MbapFrameSplitter mMbap;
    QString mCloseReason;
    // Modbus TCP replies waiting for their time, in the order of their requests.
    struct HeldReply {
        qint64 dueNs;
        QByteArray bytes;
    };
    std::deque<HeldReply> mHeld;
    int mHeldBytes = 0;
    QElapsedTimer mLastInput;
    QElapsedTimer mClock;   // the pace's time base
    QObject mTimerContext;  // delayed replies die with the session
};

}  // namespace dvpsim
