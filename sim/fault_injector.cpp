#include "fault_injector.h"

#include "ascii_frame.h"
#include "mbap_frame.h"
#include "request_handler.h"
#include "rtu_frame.h"

#include <QStringList>

namespace dvpsim {

const char *FaultName(Fault f)
{
    switch (f) {
    case Fault::Drop: return "drop";
    case Fault::Lrc: return "lrc";
    case Fault::Truncate: return "truncate";
    case Fault::Garbage: return "garbage";
    case Fault::Delay: return "delay";
    case Fault::WrongStation: return "wrong-station";
    case Fault::Exception: return "exception";
    }
    return "?";
}

bool FaultRates::any() const
{
    for (double r : rate)
        if (r > 0)
            return true;
    return false;
}

bool ParseFaultList(const QString &list, FaultRates *out, QString *error)
{
    FaultRates rates;
    double sum = 0;
    bool named[kFaultKinds] = {};
    const QStringList items = list.split(',', Qt::SkipEmptyParts);
    if (items.isEmpty()) {
        *error = QStringLiteral("empty fault list");
        return false;
    }
    for (const QString &item : items) {
        const int eq = item.indexOf('=');
        const QString name = item.left(eq).trimmed();
        int kind = -1;
        for (int k = 0; k < kFaultKinds; ++k)
            if (name == QLatin1String(FaultName(Fault(k))))
                kind = k;
        if (eq < 0 || kind < 0) {
            *error =
                QStringLiteral("unknown fault '%1' (known: drop, lrc, truncate, garbage, delay, "
                               "wrong-station, exception; write NAME=RATE)")
                    .arg(item);
            return false;
        }
        // A second rate for one fault would silently replace the first.
        if (named[kind]) {
            *error = QStringLiteral("fault '%1' given twice").arg(name);
            return false;
        }
        named[kind] = true;
        bool ok = false;
        const double rate = item.mid(eq + 1).trimmed().toDouble(&ok);
        if (!ok || !(rate >= 0 && rate <= 1)) {
            *error = QStringLiteral("fault rate for '%1' must be a number from 0 to 1").arg(name);
            return false;
        }
        rates.rate[kind] = rate;
    }
    for (double r : rates.rate)
        sum += r;
    if (sum > 1.0 + 1e-9) {
        *error = QStringLiteral("fault rates add up to %1, more than 1").arg(sum);
        return false;
    }
    *out = rates;
    return true;
}

FaultInjector::FaultInjector(const FaultRates &rates, quint32 seed, int delayMs)
    : mRates(rates), mRng(seed), mDelayMs(delayMs), mCounts(kFaultKinds, 0)
{}

double FaultInjector::uniform()
{
    // mt19937's output sequence is fixed by the standard; distributions are not.
    return double(mRng()) / 4294967296.0;
}

quint32 FaultInjector::below(quint32 n)
{
    return n == 0 ? 0 : quint32(mRng() % n);
}

quint64 FaultInjector::total() const
{
    quint64 t = 0;
    for (quint64 c : mCounts)
        t += c;
    return t;
}

QString FaultInjector::summary() const
{
    QStringList parts;
    for (int k = 0; k < kFaultKinds; ++k)
        parts << QStringLiteral("%1=%2").arg(QLatin1String(FaultName(Fault(k)))).arg(mCounts.at(k));
    return parts.join(' ');
}

QByteArray FaultInjector::Frame(const QByteArray &adu, quint16 transaction) const
{
    if (mModbusTcp)
        return BuildMbapFrame(transaction, adu);
    return mRtu ? BuildRtuFrame(adu) : BuildAsciiFrame(adu);
}

ReplyPlan FaultInjector::apply(const QByteArray &replyAdu, quint16 transaction)
{
    ReplyPlan plan;
    if (!mRates.any()) {
        plan.bytes = Frame(replyAdu, transaction);
        return plan;
    }
    // One draw picks at most one fault, so rates keep their meaning when combined.
    double roll = uniform();
    int chosen = -1;
    for (int k = 0; k < kFaultKinds; ++k) {
        if (roll < mRates.rate[k]) {
            chosen = k;
            break;
        }
        roll -= mRates.rate[k];
    }
    if (chosen < 0 || replyAdu.size() < 2) {
        plan.bytes = Frame(replyAdu, transaction);
        return plan;
    }
    const Fault fault = Fault(chosen);
    plan.faulted = true;
    plan.fault = fault;
    ++mCounts[chosen];
    switch (fault) {
    case Fault::Drop: break;
    case Fault::Lrc: {
        if (mModbusTcp) {
            plan.bytes = Frame(replyAdu, quint16(transaction ^ (1 + below(65535))));
            break;
        }
        plan.bytes = Frame(replyAdu, transaction);
        if (mRtu) {
            // A wrong CRC: its low byte changed.
            const int at = plan.bytes.size() - 2;
            plan.bytes[at] = char(quint8(plan.bytes.at(at)) ^ quint8(1 + below(255)));
            break;
        }
        const quint8 bad = quint8(Lrc(replyAdu) ^ quint8(1 + below(255)));
        const QByteArray hex = QByteArray(1, char(bad)).toHex().toUpper();
        plan.bytes.replace(plan.bytes.size() - 4, 2, hex);
        break;
    }
    case Fault::Truncate: {
        if (mModbusTcp) {
            // Station and function stay, so the reply still looks like one.
            plan.bytes =
                Frame(replyAdu.left(2 + int(below(quint32(replyAdu.size() - 2)))), transaction);
            break;
        }
        const QByteArray full = Frame(replyAdu, transaction);
        plan.bytes = full.left(1 + int(below(quint32(full.size() - 1))));
        break;
    }
    case Fault::Garbage: {
        QByteArray noise;
        const int n = 1 + int(below(8));
        while (noise.size() < n) {
            const char c = char(below(256));
            if (c != ':')
                noise.append(c);
        }
        const QByteArray frame = Frame(replyAdu, transaction);
        plan.bytes = below(2) == 0 ? noise + frame : frame + noise;
        break;
    }
    case Fault::Delay:
        plan.bytes = Frame(replyAdu, transaction);
        plan.delayMs = mDelayMs;
        break;
    case Fault::WrongStation: {
        QByteArray adu = replyAdu;
        const quint8 st = quint8(adu.at(0));
        adu[0] = char(st == 255 ? 1 : st + 1);
        plan.bytes = Frame(adu, transaction);
        break;
    }
    case Fault::Exception: {
        QByteArray adu;
        adu.append(replyAdu.at(0));
        adu.append(ExceptionPdu(quint8(replyAdu.at(1)), kDeviceFailure));
        plan.bytes = Frame(adu, transaction);
        break;
    }
    }
    return plan;
}

}  // namespace dvpsim
