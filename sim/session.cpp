#include "session.h"

#include <QTimer>

#include <time.h>

namespace dvpsim {

namespace {
// A record left half-received this long is abandoned, so one lost byte does not
// shift every record after it.
const qint64 kRecordGapMs = 500;
// Modbus TCP replies held back in order (delayed or turned round) for one connection.
const int kMaxHeldBytes = 1 << 16;
}  // namespace

Session::Session(PlcModel &model, const SessionConfig &config, FaultInjector &faults,
                 ServeStats &stats, Writer writer)
    : mModel(model), mConfig(config), mFaults(faults), mStats(stats), mWriter(std::move(writer))
{}

qint64 Session::paceDelayUs(int baud, qint64 requestChars, qint64 replyChars, int bitsPerChar)
{
    if (baud <= 0)
        return 0;
    const qint64 bits = bitsPerChar * (requestChars + replyChars);
    return (bits * 1000000 + baud - 1) / baud;
}

void Session::receive(const QByteArray &bytes)
{
    if (mConfig.forward) {
        if (mLastInput.isValid() && mLastInput.elapsed() > kRecordGapMs && mRecords.pending() > 0)
            mRecords.clear();
        mLastInput.start();
        mRecords.append(bytes);
        QByteArray record;
        while (mRecords.next(&record))
            serveRecord(record);
        return;
    }
    if (mConfig.modbusTcp) {
        mMbap.append(bytes);
        serveMbap();
        return;
    }
    if (mConfig.rtu) {
        // A request left half-received this long is abandoned, as with records.
        if (mLastInput.isValid() && mLastInput.elapsed() > kRecordGapMs && mRtu.pending() > 0)
            mRtu.clear();
        mLastInput.start();
        mRtu.append(bytes);
        QByteArray adu;
        int skipped = 0;
        while (mRtu.next(&adu, &skipped))
            serveAdu(adu, adu.size() + 2);
        if (skipped > 0)
            ++mStats.ignored;
        return;
    }
    mAscii.append(bytes);
    QByteArray frame;
    while (mAscii.next(&frame))
        serveAscii(frame);
}

void Session::serveMbap()
{
    quint16 transaction = 0;
    QByteArray adu;
    MbapFrameSplitter::Status status = MbapFrameSplitter::Incomplete;
    // Once the connection is to close, nothing more is carried out on the model.
    while (mCloseReason.isEmpty()
           && (status = mMbap.next(&transaction, &adu)) == MbapFrameSplitter::Request)
        serveAdu(adu, adu.size() + 6, transaction);
    if (status == MbapFrameSplitter::Malformed && mCloseReason.isEmpty()) {
        ++mStats.ignored;
        mCloseReason = QStringLiteral("malformed Modbus TCP header: ") + mMbap.error();
    }
}

void Session::serveAscii(const QByteArray &frame)
{
    QByteArray adu;
    if (ParseAsciiFrame(frame, &adu) != FrameStatus::Ok) {
        ++mStats.ignored;
        return;
    }
    serveAdu(adu, frame.size());
}

void Session::serveAdu(const QByteArray &adu, int requestChars, quint16 transaction)
{
    const int station = quint8(adu.at(0));
    if (station != 0 && !mModel.hasStation(station)) {
        ++mStats.ignored;
        return;
    }
    ++mStats.requests;
    const QByteArray reply = HandleRequest(mModel, adu, mConfig.limits);
    if (!reply.isEmpty())
        send(reply, requestChars, transaction);
}

void Session::serveRecord(const QByteArray &raw)
{
    ForwardRecord record;
    if (DecodeForwardRecord(raw, &record) != RecordStatus::Ok) {
        ++mStats.ignored;
        return;
    }
    if (record.station != 0 && !mModel.hasStation(record.station)) {
        ++mStats.ignored;
        return;
    }
    ++mStats.requests;
    const QByteArray reply = HandleForwardRecord(mModel, record, mConfig.limits);
    if (!reply.isEmpty())
        send(reply, raw.size(), 0);
}

void Session::send(const QByteArray &replyAdu, int requestChars, quint16 transaction)
{
    const ReplyPlan plan = mFaults.apply(replyAdu, transaction);
    if (plan.bytes.isEmpty())
        return;
    ++mStats.replies;
    // A paced RTU slave knows the request has ended only after the line was silent for the
    // frame gap, so its reply starts no earlier than that after the request's last character.
    const qint64 silentUs =
        mConfig.rtu ? RtuSilentIntervalUs(mConfig.paceBaud, mConfig.paceBitsPerChar) : 0;
    const qint64 delayUs =
        qint64(plan.delayMs) * 1000 + mConfig.turnaroundUs + silentUs
        + paceDelayUs(mConfig.paceBaud, requestChars, plan.bytes.size(), mConfig.paceBitsPerChar);
    if (mConfig.modbusTcp) {
        sendInOrder(plan.bytes, delayUs);
        return;
    }
    if (delayUs <= 0) {
        mWriter(plan.bytes);
        return;
    }
    if (!mClock.isValid())
        mClock.start();
    const qint64 dueNs = mClock.nsecsElapsed() + delayUs * 1000;
    const QByteArray bytes = plan.bytes;
    Writer writer = mWriter;
    QElapsedTimer *clock = &mClock;
    // Timers count whole milliseconds: the timer takes the reply to the last millisecond before
    // it is due and a short sleep does the rest, so a fast paced line keeps its true rate. A
    // precise timer, since a coarse one may fire up to 5 % early.
    QTimer::singleShot(int(delayUs / 1000), Qt::PreciseTimer, &mTimerContext,
                       [writer, bytes, clock, dueNs]() {
                           const qint64 leftNs = dueNs - clock->nsecsElapsed();
                           if (leftNs > 0) {
                               const timespec t = {0, long(qMin<qint64>(leftNs, 999999999))};
                               nanosleep(&t, nullptr);
                           }
                           writer(bytes);
                       });
}

void Session::sendInOrder(const QByteArray &bytes, qint64 delayUs)
{
    if (!mClock.isValid())
        mClock.start();
    if (mHeld.empty() && delayUs <= 0) {
        mWriter(bytes);
        return;
    }
    if (mHeldBytes + bytes.size() > kMaxHeldBytes) {
        if (mCloseReason.isEmpty())
            mCloseReason =
                QStringLiteral("more than %1 bytes of replies held back").arg(kMaxHeldBytes);
        return;
    }
    mHeld.push_back({mClock.nsecsElapsed() + delayUs * 1000, bytes});
    mHeldBytes += bytes.size();
    if (mHeld.size() == 1)
        releaseHeld();
}

void Session::releaseHeld()
{
    while (!mHeld.empty()) {
        // A later reply waits for the one before it, whatever its own time.
        const qint64 leftNs = mHeld.front().dueNs - mClock.nsecsElapsed();
        if (leftNs >= 1000000) {
            QTimer::singleShot(int(leftNs / 1000000), Qt::PreciseTimer, &mTimerContext,
                               [this]() { releaseHeld(); });
            return;
        }
        if (leftNs > 0) {
            const timespec t = {0, long(leftNs)};
            nanosleep(&t, nullptr);
        }
        const QByteArray bytes = mHeld.front().bytes;
        mHeld.pop_front();
        mHeldBytes -= bytes.size();
        mWriter(bytes);
    }
}

}  // namespace dvpsim
