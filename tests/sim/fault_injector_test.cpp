// Fault injection: each fault's effect, and the same seed giving the same run.
#include "ascii_frame.h"
#include "fault_injector.h"

#include <QList>

#include <gtest/gtest.h>

using namespace dvpsim;

namespace {

// Station, function, byte count and the value 0x04D2, without LRC.
const QByteArray kReply = QByteArray::fromHex("01030204D2");  // D = 1234 from station 1
// The same reply on the wire. Its bytes add up to DC, so the LRC is 24. The expected frames below
// are compared with this one.
const QByteArray kFrame(":01030204D224\r\n");

// A rate of 1 makes the fault certain for each reply. The other rates stay 0, so no second kind
// can be picked.
FaultRates Only(Fault f)
{
    FaultRates r;
    r.rate[int(f)] = 1.0;
    return r;
}

TEST(FaultInjector, NoFaultsGivesTheFrame)
{
    // The arguments are the rates, the seed and the hold time in ms, which matters only when the
    // delay fault strikes.
    FaultInjector inj(FaultRates(), 1, 2000);
    const ReplyPlan p = inj.apply(kReply);
    EXPECT_EQ(p.bytes, kFrame);
    EXPECT_FALSE(p.faulted);
    EXPECT_EQ(inj.total(), 0u);
}

TEST(FaultInjector, EachFaultDoesWhatItSays)
{
    // Faults such as truncation and garbage depend on random choices, so several seeds are tried.
    // Each block has its own injector, which keeps counts and random state apart.
    for (int seed = 1; seed <= 20; ++seed) {
        {
            FaultInjector inj(Only(Fault::Drop), seed, 0);
            EXPECT_TRUE(inj.apply(kReply).bytes.isEmpty());
            EXPECT_EQ(inj.count(Fault::Drop), 1u);
        }
        {
            FaultInjector inj(Only(Fault::Lrc), seed, 0);
            const QByteArray b = inj.apply(kReply).bytes;
            QByteArray adu;
            // The first 11 characters are ':' and the ten digits of the five reply bytes. Only the
            // LRC behind them may differ.
            EXPECT_EQ(b.left(11), kFrame.left(11));
            EXPECT_EQ(ParseAsciiFrame(b, &adu), FrameStatus::BadLrc) << b.constData();
        }
        {
            FaultInjector inj(Only(Fault::Truncate), seed, 0);
            const QByteArray b = inj.apply(kReply).bytes;
            // At least one character is left and at least one is missing, so this never looks like
            // a drop or an intact reply.
            EXPECT_GE(b.size(), 1);
            EXPECT_LT(b.size(), kFrame.size());
            EXPECT_TRUE(kFrame.startsWith(b));
        }
        {
            FaultInjector inj(Only(Fault::Garbage), seed, 0);
            const QByteArray b = inj.apply(kReply).bytes;
            EXPECT_GT(b.size(), kFrame.size());
            EXPECT_TRUE(b.startsWith(kFrame) || b.endsWith(kFrame)) << b.toHex().constData();
            // The noise must not contain a ':', which a receiver would take for the start of
            // another frame.
            EXPECT_EQ(b.count(':'), 1);
        }
        {
            FaultInjector inj(Only(Fault::Delay), seed, 1500);
            const ReplyPlan p = inj.apply(kReply);
            EXPECT_EQ(p.bytes, kFrame);
            EXPECT_EQ(p.delayMs, 1500);
        }
        {
            FaultInjector inj(Only(Fault::WrongStation), seed, 0);
            // The station goes from 1 to 2 and the LRC is computed anew, from 24 to 23, so the
            // frame itself is valid.
            EXPECT_EQ(inj.apply(kReply).bytes, QByteArray(":02030204D223\r\n"));
        }
        {
            FaultInjector inj(Only(Fault::Exception), seed, 0);
            // The function 03 comes back as 83, its top bit set, followed by code 04 in place of
            // the data. The sum 88 gives the LRC 78.
            EXPECT_EQ(inj.apply(kReply).bytes, QByteArray(":01830478\r\n"));
        }
    }
}

TEST(FaultInjector, WrongStationAfter255IsStation1)
{
    // Station 255 has no successor in one byte, and wrapping to 0 would give no station's reply
    // address, so it continues at 1.
    FaultInjector inj(Only(Fault::WrongStation), 1, 0);
    EXPECT_EQ(inj.apply(QByteArray::fromHex("FF050800FF00")).bytes,
              BuildAsciiFrame(QByteArray::fromHex("01050800FF00")));
}

// What one run produced, kept so that two runs can be compared.
struct Outcome {
    QList<QByteArray> wire;  // bytes and hold time of each reply
    QString summary;
    quint64 total = 0;
    QVector<quint64> counts;
};

Outcome RunMany(quint32 seed)
{
    FaultRates rates;
    QString error;
    EXPECT_TRUE(
        ParseFaultList(QStringLiteral("drop=0.05,lrc=0.05,truncate=0.05,garbage=0.05,delay=0.02,"
                                      "wrong-station=0.05,exception=0.05"),
                       &rates, &error));
    FaultInjector inj(rates, seed, 700);
    Outcome run;
    for (int i = 0; i < 500; ++i) {
        const ReplyPlan p = inj.apply(kReply);
        // The '|' keeps the hold time apart from the frame, so a run with equal bytes but other
        // delays counts as different.
        run.wire << p.bytes + "|" + QByteArray::number(p.delayMs);
    }
    run.summary = inj.summary();
    run.total = inj.total();
    for (int k = 0; k < kFaultKinds; ++k)
        run.counts << inj.count(Fault(k));
    return run;
}

TEST(FaultInjector, SameSeedSameRun)
{
    const Outcome a = RunMany(42);
    const Outcome b = RunMany(42);
    EXPECT_EQ(a.wire, b.wire);
    EXPECT_EQ(a.summary, b.summary);
    // Guards against an injector that ignores its seed, which would pass the checks above.
    EXPECT_NE(RunMany(43).wire, a.wire);
    // 32 % of 500 replies: well away from both none and all.
    EXPECT_GT(a.total, 100u);
    // The expected number is 0.32 * 500 = 160, and both bounds leave wide room around it.
    EXPECT_LT(a.total, 230u);
    for (int k = 0; k < kFaultKinds; ++k)
        EXPECT_GT(a.counts.at(k), 0u) << FaultName(Fault(k));
}

// The first choices for seed 7 are fixed by mt19937's standard output sequence, so a
// run is the same with any compiler and library.
TEST(FaultInjector, SeedSequenceIsPortable)
{
    FaultRates half;
    half.rate[int(Fault::Drop)] = 0.5;
    FaultInjector inj(half, 7, 0);
    // The standard fixes the raw numbers of this generator but not those of its distributions, so
    // the injector has to scale the raw number itself.
    std::mt19937 reference(7);
    for (int i = 0; i < 50; ++i) {
        // Dividing by 2 to the power of 32 gives a value from 0 up to but not including 1. The
        // loop takes one number per reply, so an extra draw in the injector would shift the
        // sequence and fail here.
        const bool drop = double(reference()) / 4294967296.0 < 0.5;
        EXPECT_EQ(inj.apply(kReply).bytes.isEmpty(), drop) << i;
    }
}

TEST(FaultSpec, Parsing)
{
    struct Row {
        const char *list;
        bool ok;
    };
    // Rates are shares of all replies, so together they may not exceed 1. A name may appear once,
    // even if the repeated rate is the same.
    const Row rows[] = {
        {"drop=0.05,lrc=0.05,truncate=0.05,garbage=0.05,delay=0.02,wrong-station=0.05,exception=0."
         "05",
         true},
        {"drop=1", true},
        {"drop=0", true},
        {"drop=0.6,lrc=0.6", false},  // more than 1 in all
        {"drop=-0.1", false},
        {"drop=x", false},
        {"drop", false},
        {"bogus=0.1", false},
        {"", false},
        {"drop=1,drop=0", false},  // the second would override the first
        {"lrc=0.1,drop=0.2,lrc=0.1", false},
    };
    for (const Row &r : rows) {
        FaultRates rates;
        QString error;
        EXPECT_EQ(ParseFaultList(QString::fromLatin1(r.list), &rates, &error), r.ok) << r.list;
        // The error text is filled exactly when parsing fails, so callers can show it.
        EXPECT_EQ(error.isEmpty(), r.ok) << r.list;
    }
    FaultRates rates;
    QString error;
    ASSERT_TRUE(ParseFaultList(QStringLiteral("wrong-station=0.25,delay=0.5"), &rates, &error));
    // 0.25 and 0.5 are exact in binary, so plain equality works. Kinds that are not listed keep
    // the rate 0.
    EXPECT_EQ(rates.rate[int(Fault::WrongStation)], 0.25);
    EXPECT_EQ(rates.rate[int(Fault::Delay)], 0.5);
    EXPECT_EQ(rates.rate[int(Fault::Drop)], 0.0);
}

}  // namespace
