#include "late_replies.h"

#include "other_master.h"
#include "reply_diagnosis.h"
#include "rtu_line.h"

namespace {
const qint64 kMs = 1000000;
// Owed replies kept per station: a stalled PLC keeps a few, not hundreds.
const int kMaxOwed = 32;
// A station silent this long lost what it was asked (it was gone, not busy).
const qint64 kKeptNs = 15000 * kMs;
// The timeout given to a late station covers its measured reply time by half as much again.
const int kRaiseNum = 3, kRaiseDen = 2;
const int kMaxTimeoutMs = 600000;

QString Seconds(qint64 ns)
{
    return QStringLiteral("%1 s").arg(double(ns) / 1e9, 0, 'f', 1);
}
}  // namespace

LateReplies::LateReplies(int t) : timeoutMs(t) {}

int LateReplies::TimeoutMs(int station) const
{
    const auto it = stations.find(station);
    return it == stations.end() ? timeoutMs : qMax(timeoutMs, it->timeoutMs);
}

qint64 LateReplies::BoundNs(const Station &s) const
{
    // Four timeouts: how late a station that answers at all is taken to answer at most, until
    // one of it measures later.
    return qMax(4 * qint64(timeoutMs) * kMs, 2 * s.longestLateNs);
}

void LateReplies::Expire(Station &s, qint64 nowNs) const
{
    const qint64 bound = BoundNs(s);
    // Past its bound, an owed reply is lost if the station spoke meanwhile; a station silent
    // since keeps it (for a while).
    for (int i = s.owed.size() - 1; i >= 0; --i) {
        const qint64 age = nowNs - s.owed[i].sentNs;
        if ((age > bound && s.owed[i].heardSince) || age > qMax(bound, kKeptNs))
            s.owed.removeAt(i);
    }
}

void LateReplies::Heard(Station &s, qint64 nowNs) const
{
    const qint64 bound = BoundNs(s);
    for (Owed &o : s.owed)
        if (nowNs - o.sentNs <= bound)
            o.heardSince = true;
}

qint64 LateReplies::QuietNeededNs(int station, const QByteArray &request, qint64 nowNs)
{
    auto it = stations.find(station);
    if (it == stations.end())
        return 0;
    Expire(*it, nowNs);
    const qint64 bound = BoundNs(*it);
    qint64 until = 0;
    for (const Owed &o : it->owed)
        if (o.request != request && nowNs - o.sentNs <= bound)
            until = qMax(until, o.sentNs + bound);
    return qMax<qint64>(0, until - nowNs);
}

bool LateReplies::OwedPartly(int station) const
{
    const auto it = stations.find(station);
    if (it == stations.end())
        return false;
    for (const Owed &o : it->owed)
        if (o.partly)
            return true;
    return false;
}

void LateReplies::Sent(int station, const QByteArray &request, qint64 nowNs)
{
    lastStation = station;
    lastRequest = request;
    lastSentNs = nowNs;
    Station &s = stations[station];
    if (s.timeoutMs == 0)
        s.timeoutMs = timeoutMs;
}

bool LateReplies::Answers(int station, qint64 nowNs)
{
    auto it = stations.find(station);
    if (it == stations.end())
        return true;
    Expire(*it, nowNs);
    if (it->owed.isEmpty())
        return true;
    // Stations answer in the order they were asked: the oldest owed reply comes first.
    const Owed head = it->owed.first();
    // The station spoke: what it owes from within its bound was lost, or is still to come.
    Heard(*it, nowNs);
    if (station == lastStation && head.request == lastRequest)
        return true;  // the same request: its data either way; the other answer is still owed
    it->owed.removeFirst();
    Measure(station, *it, nowNs - head.sentNs);
    return false;
}

void LateReplies::NoWholeReply(bool partly)
{
    if (lastStation < 0)
        return;
    Station &s = stations[lastStation];
    Owed o;
    o.request = lastRequest;
    o.sentNs = lastSentNs;
    o.partly = partly;
    s.owed.append(o);
    while (s.owed.size() > kMaxOwed)
        s.owed.removeFirst();
}

void LateReplies::Late(int station, qint64 nowNs)
{
    Station &s = stations[station];
    if (s.timeoutMs == 0)
        s.timeoutMs = timeoutMs;
    Expire(s, nowNs);
    // The oldest owed request is the one answered; with none, the last one sent to it.
    qint64 sentNs = station == lastStation ? lastSentNs : nowNs;
    if (!s.owed.isEmpty()) {
        sentNs = s.owed.first().sentNs;
        s.owed.removeFirst();
    }
    Heard(s, nowNs);
    Measure(station, s, nowNs - sentNs);
}

bool LateReplies::Owes(int station, qint64 nowNs)
{
    auto it = stations.find(station);
    if (it == stations.end())
        return false;
    Expire(*it, nowNs);
    return !it->owed.isEmpty();
}

bool LateReplies::NothingOwed() const
{
    for (const Station &s : stations)
        if (!s.owed.isEmpty())
            return false;
    return true;
}

void LateReplies::Measure(int station, Station &s, qint64 lateNs)
{
    lateCount++;
    if (heardLate.size() < 64)
        heardLate.append(qMakePair(station, lateNs));
    // Beyond four timeouts it is a stalled station's kept reply, not a reply time to wait for.
    if (lateNs > 4 * qint64(timeoutMs) * kMs)
        return;
    s.longestLateNs = qMax(s.longestLateNs, lateNs);
    const qint64 wantMs = (lateNs * kRaiseNum / kRaiseDen + kMs - 1) / kMs;
    if (lateNs <= qint64(s.timeoutMs) * kMs || wantMs <= s.timeoutMs)
        return;
    s.timeoutMs = int(qMin<qint64>(wantMs, kMaxTimeoutMs));
    if (s.said)
        return;
    s.said = true;
    notes.append(QStringLiteral("station %1 answers after %2, beyond --timeout %3 ms: waiting up "
                                "to %4 for it from now on")
                     .arg(station)
                     .arg(Seconds(lateNs))
                     .arg(timeoutMs)
                     .arg(Seconds(qint64(s.timeoutMs) * kMs)));
}

QList<QPair<int, qint64>> LateReplies::TakeLateReplies()
{
    QList<QPair<int, qint64>> taken;
    taken.swap(heardLate);
    return taken;
}

QStringList LateReplies::TakeNotes()
{
    QStringList taken;
    taken.swap(notes);
    return taken;
}

QList<int> TakeReplies(QByteArray *bytes, bool rtu)
{
    QList<int> found;
    for (;;) {
        if (rtu) {
            const int n = RtuReplyFrameLength(*bytes);
            if (n < 0 || bytes->size() < n)
                break;
            if (n == 0) {
                bytes->remove(0, 1);  // not a reply's start
                continue;
            }
            if (RtuCrcOk(bytes->constData(), n)) {
                found.append(quint8(bytes->at(0)));
                bytes->remove(0, n);
            } else {
                bytes->remove(0, 1);
            }
            continue;
        }
        // ASCII frames end at CR LF whatever they are: requests and replies are split alike.
        for (const HeardFrame &f : TakeFrames(bytes, false))
            found.append(f.station);
        break;
    }
    return found;
}

int OneReplyStation(const QByteArray &bytes, bool rtu, bool crcOk)
{
    // The usual case, a sound RTU reply and nothing else, without a copy to split.
    if (rtu && RtuReplyFrameLength(bytes) == bytes.size() && (crcOk || RtuCrcOk(bytes)))
        return quint8(bytes.at(0));
    QByteArray whole = bytes;
    const QList<int> from = TakeReplies(&whole, rtu);
    return from.size() == 1 && whole.isEmpty() ? from.first() : -1;
}
