/*
 * Checks the translation between Modbus PDUs and the PLC's elements in both directions.
 * ReadRequestPdu turns a PDU into a GatewayRequest with a verdict of Ok, Exception or Mismatch;
 * ReadAnswerPdu needs that request again to lay out the values read, while WriteAnswerPdu works
 * from the request's bytes alone. ExceptionOf and ExceptionPdu cover failures, and ParseUnitMap
 * the text that pairs unit numbers. PDUs here begin at the function code, without unit id or
 * checksum, and the tests share no state.
 */
#include "driver/outcome.h"
#include "dvpdriver.h"
#include "gateway/modbus_map.h"

#include <gtest/gtest.h>

namespace {

QByteArray Bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(char(v));
    return b;
}

// The five-byte form that reads and single writes have in common: field is the quantity for 01 to
// 04 and the value for 05 and 06. Both numbers go high byte first, so 0x1064 becomes 0x10, 0x64.
QByteArray Request(int function, int address, int field)
{
    return Bytes({function, address >> 8, address & 0xFF, field >> 8, field & 0xFF});
}

}  // namespace

// Each area's first and last Modbus address, and both seams, as the PLC maps them.
TEST(ModbusMap, AddressesLandOnTheDvpElements)
{
    struct Case {
        int function, address;
        int32_t area, index;
    } cases[] = {
        {1, 0x0000, AreaS, 0},       {1, 0x03FF, AreaS, 1023},    {2, 0x0400, AreaX, 0},
        {2, 0x04FF, AreaX, 255},     {1, 0x0500, AreaY, 0},       {1, 0x0600, AreaTBit, 0},
        {1, 0x0800, AreaM, 0},       {1, 0x0DFF, AreaM, 1535},    {1, 0xB000, AreaM, 1536},
        {1, 0xB9FF, AreaM, 4095},    {1, 0x0E00, AreaCBit, 0},    {1, 0x0EFF, AreaCBit, 255},
        {3, 0x0600, AreaTWord, 0},   {3, 0x06FF, AreaTWord, 255}, {3, 0x0E00, AreaCWord, 0},
        {3, 0x0EC7, AreaCWord, 199}, {3, 0x0EC8, AreaCDword, 0},  {3, 0x0EFF, AreaCDword, 55},
        {3, 0x1000, AreaD, 0},       {3, 0x1FFF, AreaD, 4095},    {3, 0x9000, AreaD, 4096},
        {4, 0xA70F, AreaD, 9999},    {2, 0xB000, AreaM, 1536},
    };
    for (const Case &c : cases) {
        // A quantity of 1 lets the last address of an area pass, where 2 would run over its end.
        // In a second block the index goes on from the first: 0xA70F is 5903 past 0x9000, and 4096
        // + 5903 gives D9999.
        const GatewayRequest r = ReadRequestPdu(Request(c.function, c.address, 1));
        ASSERT_EQ(r.verdict, GatewayRequest::Verdict::Ok) << std::hex << c.address;
        EXPECT_EQ(r.areaType, c.area) << std::hex << c.address;
        EXPECT_EQ(r.index, c.index) << std::hex << c.address;
    }
}

TEST(ModbusMap, RequestsOutsideTheMapOrOfBadQuantitiesGetTheServersExceptions)
{
    struct Case {
        const char *what;
        QByteArray pdu;
        uint8_t exception;
    } cases[] = {
        {"function 07", Bytes({7}), ExIllegalFunction},
        {"function 17", Bytes({17, 0, 0, 0, 1}), ExIllegalFunction},
        {"a hole in the registers", Request(3, 0x0700, 1), ExIllegalAddress},
        {"past D4095 into the hole", Request(3, 0x1FFF, 2), ExIllegalAddress},
        {"past D9999", Request(3, 0xA710, 1), ExIllegalAddress},
        {"C199 into the 32-bit counters", Request(3, 0x0EC7, 2), ExIllegalAddress},
        {"M1535 into the hole", Request(1, 0x0DFF, 2), ExIllegalAddress},
        {"X with 01", Request(1, 0x0400, 1), ExIllegalAddress},
        {"X written", Request(5, 0x0400, 0xFF00), ExIllegalAddress},
        {"06 to a 32-bit counter", Request(6, 0x0EC8, 1), ExIllegalAddress},
        {"0 registers", Request(3, 0x1000, 0), ExIllegalValue},
        {"126 registers", Request(3, 0x1000, 126), ExIllegalValue},
        {"63 counters (252 bytes)", Request(3, 0x0EC8, 63), ExIllegalValue},
        {"2001 bits", Request(1, 0x0000, 2001), ExIllegalValue},
        {"05 with 0x1234", Request(5, 0x0500, 0x1234), ExIllegalValue},
        {"16 byte count not 2 per register", Bytes({16, 0x10, 0, 0, 2, 2, 0, 1}), ExIllegalValue},
        {"16 of an odd number of counter halves", Bytes({16, 0x0E, 0xC8, 0, 1, 2, 0, 1}),
         ExIllegalValue},
        {"15 byte count short", Bytes({15, 0x05, 0, 0, 9, 1, 0xFF}), ExIllegalValue},
    };
    for (const Case &c : cases) {
        const GatewayRequest r = ReadRequestPdu(c.pdu);
        EXPECT_EQ(r.verdict, GatewayRequest::Verdict::Exception) << c.what;
        EXPECT_EQ(r.exception, c.exception) << c.what;
        // The answer is built from r.function, so the parser has to fill that in even when it
        // refuses the request. The mask undoes sign extension where char is signed: 0x83 would
        // otherwise compare as -125.
        EXPECT_EQ(ExceptionPdu(r.function, r.exception).at(0) & 0xFF, 0x80 | c.pdu.at(0)) << c.what;
    }
}

// A mismatch is about the bytes that came, not what they ask for: a write whose byte count
// disagrees with the data behind it lands here. One whose byte count fits the data but not the
// quantity, such as 9 bits in one byte, gets an illegal value exception instead.
TEST(ModbusMap, APduOfAnotherLengthThanItsFunctionHasIsAMismatch)
{
    const QByteArray cases[] = {
        QByteArray(),
        Bytes({3, 0x10, 0, 0}),
        Bytes({3, 0x10, 0, 0, 1, 0}),
        Bytes({16, 0x10, 0, 0, 1, 2, 0}),  // its byte count says 2, one came
        Bytes({15, 0x05, 0, 0, 8, 1, 0xFF, 0}),
    };
    for (const QByteArray &pdu : cases)
        EXPECT_EQ(ReadRequestPdu(pdu).verdict, GatewayRequest::Verdict::Mismatch)
            << pdu.toHex().constData();
}

TEST(ModbusMap, WritesCarryTheirValuesAsThePlcHoldsThem)
{
    // Registers are read as signed 16-bit values, so 0xFFFE is -2. The index is the offset in the
    // area: 0x1064 - 0x1000 = 100.
    GatewayRequest r = ReadRequestPdu(Bytes({16, 0x10, 0x64, 0, 2, 4, 0xFF, 0xFE, 0x12, 0x34}));
    ASSERT_EQ(r.verdict, GatewayRequest::Verdict::Ok);
    EXPECT_EQ(r.kind, RequestKind::WriteRegisters);
    EXPECT_EQ(r.index, 100);
    EXPECT_EQ(r.values, (QList<int64_t>{-2, 0x1234}));
    // Two counters, high word first, counted as four registers.
    r = ReadRequestPdu(Bytes({16, 0x0E, 0xC9, 0, 4, 8, 0xFF, 0xFE, 0x79, 0x60, 0, 1, 0, 0}));
    ASSERT_EQ(r.verdict, GatewayRequest::Verdict::Ok);
    EXPECT_EQ(r.areaType, AreaCDword);
    EXPECT_EQ(r.index, 1);
    // count is in elements, not in the four registers of the request; 0xFFFE and 0x7960 join to
    // 0xFFFE7960, which is -100000.
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.values, (QList<int64_t>{-100000, 65536}));
    r = ReadRequestPdu(Bytes({15, 0xB0, 0x00, 0, 10, 2, 0x05, 0x02}));
    ASSERT_EQ(r.verdict, GatewayRequest::Verdict::Ok);
    EXPECT_EQ(r.index, 1536);
    // The lowest bit comes first: 0x05 sets the first and third values, and bit 1 of 0x02 the
    // tenth. The six spare bits of the last byte yield no values.
    EXPECT_EQ(r.values, (QList<int64_t>{1, 0, 1, 0, 0, 0, 0, 0, 0, 1}));
    r = ReadRequestPdu(Request(5, 0x0500, 0xFF00));
    EXPECT_EQ(r.values, QList<int64_t>{1});
    EXPECT_EQ(WriteAnswerPdu(Bytes({16, 0x10, 0x64, 0, 2, 4, 1, 2, 3, 4})),
              Bytes({16, 0x10, 0x64, 0, 2}));
}

TEST(ModbusMap, ReadAnswersPackBitsLowFirstAndCountersInFourBytes)
{
    GatewayRequest bits = ReadRequestPdu(Request(1, 0x0500, 10));
    // The first and eighth bits make 0x81; the tenth starts over in the next byte as 0x02.
    EXPECT_EQ(ReadAnswerPdu(bits, {1, 0, 0, 0, 0, 0, 0, 1, 0, 1}), Bytes({1, 2, 0x81, 0x02}));
    GatewayRequest words = ReadRequestPdu(Request(4, 0x1000, 2));
    EXPECT_EQ(ReadAnswerPdu(words, {-1, 0x1234}), Bytes({4, 4, 0xFF, 0xFF, 0x12, 0x34}));
    // In a read the quantity counts counters, so 2 gives 8 data bytes, whereas the write above
    // counted two registers for each.
    GatewayRequest counters = ReadRequestPdu(Request(3, 0x0EC8, 2));
    EXPECT_EQ(ReadAnswerPdu(counters, {-100000, 2147483647}),
              Bytes({3, 8, 0xFF, 0xFE, 0x79, 0x60, 0x7F, 0xFF, 0xFF, 0xFF}));
}

TEST(ModbusMap, JobOutcomesBecomeExceptionCodes)
{
    struct Case {
        Outcome outcome;
        bool silent;
        int plc;
        uint8_t want;
    } cases[] = {
        {Outcome::GivenUp, false, 2, 0x02},     {Outcome::GivenUp, false, -1, ExDeviceFailure},
        {Outcome::GivenUp, true, -1, 0x0B},     {Outcome::Dropped, false, -1, 0x0B},
        {Outcome::Unreported, false, -1, 0x0B}, {Outcome::LinkLost, false, -1, 0x0B},
        {Outcome::Refused, false, -1, ExBusy},
    };
    // An exception code from the PLC is passed on as it is, here 2; -1 stands for none, and then
    // the outcome decides. For a job given up, silent makes the difference between 0x0B and a
    // device failure.
    for (const Case &c : cases) {
        Tracked t;
        t.outcome = c.outcome;
        t.silent = c.silent;
        EXPECT_EQ(ExceptionOf(t, c.plc), c.want) << int(c.outcome) << " " << c.plc;
    }
}

TEST(ModbusMap, UnitMapsAreReadOrRefusedInWords)
{
    QMap<int, int> map;
    QString error;
    ASSERT_TRUE(ParseUnitMap(QStringLiteral("1=3, 2=7"), &map, &error)) << error.toStdString();
    EXPECT_EQ(map.value(1), 3);
    EXPECT_EQ(map.value(2), 7);
    // Refused are an empty text, a pair without "=", unit 0 on either side, a unit above 255, a
    // unit mapped twice and anything not a number. The message must begin with the option's name.
    for (const char *bad : {"", "1", "0=3", "1=0", "256=1", "1=3,1=4", "a=b"}) {
        EXPECT_FALSE(ParseUnitMap(QLatin1String(bad), &map, &error)) << bad;
        EXPECT_TRUE(error.startsWith(QLatin1String("--unit-map"))) << bad;
    }
}
