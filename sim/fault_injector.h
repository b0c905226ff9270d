// Seeded, reproducible misbehaviour of the simulated PLC's replies.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <random>

namespace dvpsim {

enum class Fault {
    Drop,          // no reply at all
    Lrc,           // reply with a wrong LRC
    Truncate,      // reply cut short
    Garbage,       // noise before or after the reply
    Delay,         // reply held back past the host's timeout
    WrongStation,  // reply from another station (with a correct LRC)
    Exception,     // exception 04 instead of the real reply
};
const int kFaultKinds = 7;

const char *FaultName(Fault f);  // the name used in --fault

struct FaultRates {
    double rate[kFaultKinds] = {0, 0, 0, 0, 0, 0, 0};
    bool any() const;
};

// Parses "drop=0.05,lrc=0.1,...". Each rate lies in [0, 1] and they add up to at most 1,
// since one reply suffers at most one fault.
bool ParseFaultList(const QString &list, FaultRates *out, QString *error);

struct ReplyPlan {
    QByteArray bytes;  // what goes on the wire; empty for a dropped reply
    int delayMs = 0;   // extra hold time
    bool faulted = false;
    Fault fault = Fault::Drop;
};

class FaultInjector {
public:
    FaultInjector(const FaultRates &rates, quint32 seed, int delayMs);

    // Turns a reply (station byte + PDU) into its wire bytes, maybe with one fault; the
    // transaction id is the request's, for Modbus TCP.
    ReplyPlan apply(const QByteArray &replyAdu, quint16 transaction = 0);
    // Replies go out as Modbus RTU frames instead of ASCII (a wrong CRC for "lrc").
    void setRtu(bool rtu) { mRtu = rtu; }
    // Replies go out as Modbus TCP frames, which carry no checksum: "lrc" gives a wrong
    // transaction id, "truncate" a PDU cut short behind a header that counts what is left
    // (a byte count the PDU does not hold), "garbage" noise on the stream (no longer framed).
    void setModbusTcp(bool on) { mModbusTcp = on; }

    quint64 count(Fault f) const { return mCounts.at(int(f)); }
    quint64 total() const;
    QString summary() const;  // "drop=1 lrc=0 ..."

private:
    QByteArray Frame(const QByteArray &adu, quint16 transaction) const;
    double uniform();          // [0, 1), identical on every platform for a seed
    quint32 below(quint32 n);  // [0, n)

    FaultRates mRates;
    std::mt19937 mRng;
    int mDelayMs;
    QVector<quint64> mCounts;
    bool mRtu = false;
    bool mModbusTcp = false;
};

}  // namespace dvpsim
