// Frames from tests/data/sim_modbus_ascii_pymodbus.json, copied from
// ../shared/vectors/modbus_ascii_pymodbus.json and made by python3-pymodbus's ASCII framer.
// Each read request is answered after the model is loaded with the values of the peer's
// reply; each write request must get the peer's reply and leave its values behind.
// Station 0 requests are broadcasts, which the PLC executes without answering.
#include "frame_helpers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace dvpsim;
using dvpsim_test::Serve;

namespace {

QJsonArray LoadVectors()
{
    QFile f(QStringLiteral(DVPSIM_TEST_DATA_DIR "/sim_modbus_ascii_pymodbus.json"));
    if (!f.open(QIODevice::ReadOnly))
        return QJsonArray();
    return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("vectors")).toArray();
}

std::string Frame(const QJsonObject &v)
{
    std::string s = v.value(QStringLiteral("frame")).toString().toStdString();
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0)
        s.resize(s.size() - 2);
    return s;
}

int Int(const QJsonObject &v, const char *key)
{
    return v.value(QLatin1String(key)).toInt(-1);
}

// Puts the values of a read reply where the request reads them.
void Preload(PlcModel &model, const QJsonObject &request, const QJsonObject &reply)
{
    ASSERT_TRUE(model.hasStation(Int(request, "station")));
    StationMemory &mem = *model.station(Int(request, "station"));
    const int fn = Int(request, "function");
    const int address = Int(request, "address");
    if (fn == 1 || fn == 2) {
        const QJsonArray bits = reply.value(QStringLiteral("bits_lsb_first")).toArray();
        const int qty = Int(request, "quantity");
        for (int i = 0; i < qty && i < bits.size(); ++i) {
            Element e;
            ASSERT_TRUE(ResolveAddress(Table::Bits, address + i, &e));
            mem.setBit(e.device, e.index, bits.at(i).toInt() != 0);
        }
    } else {
        const QJsonArray regs = reply.value(QStringLiteral("registers")).toArray();
        for (int i = 0; i < regs.size(); ++i) {
            Element e;
            ASSERT_TRUE(ResolveAddress(Table::Registers, address + i, &e));
            mem.setWord(e.device, e.index, quint16(regs.at(i).toInt()));
        }
    }
}

PlcModel PeerStations()
{
    return PlcModel(QList<int>() << 1 << 2 << 3 << 17 << 31 << 100 << 128 << 236 << 247 << 255);
}

TEST(PymodbusVectors, ReadAndWritePairs)
{
    const QJsonArray vectors = LoadVectors();
    ASSERT_EQ(vectors.size(), 328) << "test data missing or changed";
    int pairs = 0;
    for (int i = 0; i + 1 < vectors.size(); ++i) {
        const QJsonObject req = vectors.at(i).toObject();
        const QJsonObject rep = vectors.at(i + 1).toObject();
        const QString what = req.value(QStringLiteral("what")).toString();
        if (what != QLatin1String("read request") && what != QLatin1String("write request"))
            continue;
        PlcModel model = PeerStations();
        SCOPED_TRACE(Frame(req));
        if (what == QLatin1String("read request"))
            Preload(model, req, rep);
        // The peer's framer also encodes replies to station 0; a PLC never sends them.
        const int station = Int(req, "station");
        EXPECT_EQ(Serve(model, Frame(req)), station == 0 ? std::string() : Frame(rep));
        if (what == QLatin1String("write request")) {
            // Reading the written range back gives the written values (on every
            // station for a broadcast).
            StationMemory &mem = *model.station(station == 0 ? 255 : station);
            const int address = Int(req, "address");
            const int fn = Int(req, "function");
            Element e;
            if (fn == 5) {
                ASSERT_TRUE(ResolveAddress(Table::Bits, address, &e));
                EXPECT_EQ(mem.bit(e.device, e.index), Int(req, "value") != 0);
            } else {
                const QJsonArray regs = fn == 6 ? QJsonArray{req.value(QStringLiteral("value"))}
                                                : req.value(QStringLiteral("registers")).toArray();
                for (int k = 0; k < regs.size(); ++k) {
                    ASSERT_TRUE(ResolveAddress(Table::Registers, address + k, &e));
                    EXPECT_EQ(mem.word(e.device, e.index), regs.at(k).toInt());
                }
            }
        }
        ++pairs;
    }
    EXPECT_GT(pairs, 150);
}

// The peer's exception frames, matched with requests that must provoke them.
TEST(PymodbusVectors, ExceptionFrames)
{
    struct Case {
        int function, code;
        const char *request;
    };
    const Case cases[] = {
        {1, 2, ":010104000001F9"},                 // X with 01
        {2, 2, ":010207000001F5"},                 // gap after T contacts
        {3, 2, ":010320000001DB"},                 // past D4095
        {3, 3, ":01031000006587"},                 // 101 registers
        {5, 3, ":010508001234AC"},                 // value 1234
        {6, 2, ":01060EC8000122"},                 // 06 on C200
        {16, 3, ":01100EC80003060001000200030A"},  // odd quantity on C200
    };
    const QJsonArray vectors = LoadVectors();
    int checked = 0;
    for (const Case &c : cases) {
        std::string expected;
        for (const QJsonValue &value : vectors) {
            const QJsonObject v = value.toObject();
            if (v.value(QStringLiteral("what")).toString() == QLatin1String("exception reply")
                && Int(v, "function") == c.function && Int(v, "exception") == c.code
                && Int(v, "station") == 1)
                expected = Frame(v);
        }
        ASSERT_FALSE(expected.empty()) << c.function << "/" << c.code;
        PlcModel model;
        EXPECT_EQ(Serve(model, c.request), expected) << c.request;
        ++checked;
    }
    EXPECT_EQ(checked, 7);
}

}  // namespace
