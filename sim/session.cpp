#include "session.h"

#include <QTimer>

#include <time.h>

namespace dvpsim {

namespace {
// A record left half-received this long is abandoned, so one lost byte does not
// shift every record after it.
const qint64 kRecordGapMs = 500;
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

void Session::serveAscii(const QByteArray &frame)
{
    QByteArray adu;
    if (ParseAsciiFrame(frame, &adu) != FrameStatus::Ok) {
        ++mStats.ignored;
        return;
    }
    serveAdu(adu, frame.size());
}

void Session::serveAdu(const QByteArray &adu, int requestChars)
{
    const int station = quint8(adu.at(0));
    if (station != 0 && !mModel.hasStation(station)) {
        ++mStats.ignored;
        return;
    }
    ++mStats.requests;
    const QByteArray reply = HandleRequest(mModel, adu, mConfig.limits);
    if (!reply.isEmpty())
        send(reply, requestChars);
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
        send(reply, raw.size());
}

void Session::send(const QByteArray &replyAdu, int requestChars)
{
    const ReplyPlan plan = mFaults.apply(replyAdu);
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

}  // namespace dvpsim
