/*
 * Translates between Modbus PDUs and the PLC's areas and elements, without touching a socket or
 * the line. A request is checked for function, length, quantity and address against one table of
 * ranges, then comes out as an area, a first index, a count and, for writes, one value per
 * element. The answer builders go the other way, from elements or a job's outcome back to bytes.
 * Bits and registers are separate address spaces, so the same number can name a timer's contact in
 * one and its value in the other.
 */
#include "modbus_map.h"

#include "driver/outcome.h"
#include "dvpdriver.h"

#include <QStringList>

namespace {

// The largest quantities one request carries (the PDU's 253 bytes).
const int kMaxReadBits = 2000;
const int kMaxReadRegisters = 125;
const int kMaxReadCounters = 62;  // 4 bytes each
const int kMaxWriteBits = 1968;
const int kMaxWriteRegisters = 123;

uint16_t Word(const QByteArray &b, int at)
{
    return uint16_t((uint8_t(b.at(at)) << 8) | uint8_t(b.at(at + 1)));
}

GatewayRequest Refuse(GatewayRequest r, uint8_t code)
{
    r.verdict = GatewayRequest::Verdict::Exception;
    r.exception = code;
    return r;
}

// The range that holds address .. address + quantity - 1 whole, or nullptr.
const ModbusRange *Span(bool bits, uint16_t address, int quantity)
{
    const ModbusRange *range = FindRange(bits, address);
    // The whole span must lie in one range, even where the next one follows directly: two
    // registers from 0x0EC7 give 199 + 2 = 201, over the 200 elements there, so they are refused.
    if (!range || int(address) - range->start + quantity > range->elements)
        return nullptr;
    return range;
}

void Place(GatewayRequest *r, const ModbusRange &range, uint16_t address, int count)
{
    r->areaType = range.areaType;
    // An area may be split over two ranges, so the offset is added to the range's own first
    // element: register 0x9005 is D4096 + 5 = D4101.
    r->index = range.firstIndex + (address - range.start);
    r->count = count;
}

int64_t Signed16(uint16_t v)
{
    // Registers are held as signed values, so 0xFFFF becomes -1.
    return int16_t(v);
}

}  // namespace

const QList<ModbusRange> &ModbusRanges()
{
    // clang-format off
    static const QList<ModbusRange> ranges = {
        {AreaS,      true,  0x0000, 0,    1024},
        {AreaX,      true,  0x0400, 0,    256},
        {AreaY,      true,  0x0500, 0,    256},
        {AreaTBit,   true,  0x0600, 0,    256},
        {AreaM,      true,  0x0800, 0,    1536},
        {AreaCBit,   true,  0x0E00, 0,    256},
        {AreaM,      true,  0xB000, 1536, 2560},
        {AreaTWord,  false, 0x0600, 0,    256},
        {AreaCWord,  false, 0x0E00, 0,    200},
        {AreaCDword, false, 0x0EC8, 0,    56},
        {AreaD,      false, 0x1000, 0,    4096},
        {AreaD,      false, 0x9000, 4096, 5904},
    };
    // clang-format on
    return ranges;
}

const ModbusRange *FindRange(bool bits, uint16_t address)
{
    for (const ModbusRange &r : ModbusRanges()) {
        if (r.bits == bits && address >= r.start && int(address) < r.start + r.elements)
            return &r;
    }
    return nullptr;
}

GatewayRequest ReadRequestPdu(const QByteArray &pdu)
{
    GatewayRequest r;
    if (pdu.isEmpty()) {
        // Without a function code there is nothing an exception could refer to.
        r.verdict = GatewayRequest::Verdict::Mismatch;
        return r;
    }
    r.function = uint8_t(pdu.at(0));
    const int f = r.function;
    if (f != 1 && f != 2 && f != 3 && f != 4 && f != 5 && f != 6 && f != 15 && f != 16)
        return Refuse(r, ExIllegalFunction);
    // 01-06 are five bytes; 15 and 16 six and their byte count.
    const int fixed = f <= 6 ? 5 : 6;
    // The size test comes first because the byte count at offset 5 exists only in a PDU of six
    // bytes or more. A write of two registers with 16 has a byte count of 4 and so must be 10
    // bytes long.
    if (pdu.size() < fixed || (f <= 6 && pdu.size() != fixed)
        || (f > 6 && pdu.size() != fixed + uint8_t(pdu.at(5)))) {
        r.verdict = GatewayRequest::Verdict::Mismatch;
        return r;
    }
    const uint16_t address = Word(pdu, 1);
    const uint16_t field = Word(pdu, 3);
    const bool bits = f == 1 || f == 2 || f == 5 || f == 15;
    if (f == 1 || f == 2 || f == 3 || f == 4) {
        r.kind = bits ? RequestKind::ReadBits : RequestKind::ReadRegisters;
        const ModbusRange *first = FindRange(bits, address);
        // The limit depends on the area, so the start address is looked up before the quantity is
        // judged. An unmapped address gets the ordinary limit here and is refused by the span
        // check below.
        const int most = bits                                     ? kMaxReadBits
                         : first && first->areaType == AreaCDword ? kMaxReadCounters
                                                                  : kMaxReadRegisters;
        if (field < 1 || field > most)
            return Refuse(r, ExIllegalValue);
        const ModbusRange *range = Span(bits, address, field);
        // The inputs read with 02 only, as the PLC reads them.
        if (!range || (f == 1 && range->areaType == AreaX))
            return Refuse(r, ExIllegalAddress);
        Place(&r, *range, address, field);
        return r;
    }
    if (f == 5 || f == 6) {
        r.kind = bits ? RequestKind::WriteBits : RequestKind::WriteRegisters;
        const ModbusRange *range = Span(bits, address, 1);
        // Inputs take no write; a 32-bit counter takes two registers, so no 06.
        if (!range || range->areaType == AreaX || range->areaType == AreaCDword)
            return Refuse(r, ExIllegalAddress);
        // A coil write has just two valid values, on (0xFF00) and off (0x0000).
        if (f == 5 && field != 0xFF00 && field != 0x0000)
            return Refuse(r, ExIllegalValue);
        Place(&r, *range, address, 1);
        r.values.append(f == 5 ? int64_t(field == 0xFF00) : Signed16(field));
        return r;
    }
    // 15 and 16.
    r.kind = bits ? RequestKind::WriteBits : RequestKind::WriteRegisters;
    const int bytes = uint8_t(pdu.at(5));
    const int most = bits ? kMaxWriteBits : kMaxWriteRegisters;
    // Bits are rounded up to whole bytes: 10 coils need (10 + 7) / 8 = 2. A byte count that fits
    // the PDU's length but not the quantity gets an exception rather than a mismatch.
    const int needed = bits ? (field + 7) / 8 : 2 * field;
    if (field < 1 || field > most || bytes != needed)
        return Refuse(r, ExIllegalValue);
    const ModbusRange *first = FindRange(bits, address);
    const bool counters = first && first->areaType == AreaCDword;
    // An odd number of registers would write half a counter.
    if (counters && field % 2 != 0)
        return Refuse(r, ExIllegalValue);
    // Range checks and indexes count elements, not registers: four registers from 0x0EC8 are two
    // counters, C200 and C201.
    const int elements = counters ? field / 2 : field;
    const ModbusRange *range = Span(bits, address, elements);
    if (!range || range->areaType == AreaX)
        return Refuse(r, ExIllegalAddress);
    Place(&r, *range, address, elements);
    for (int i = 0; i < elements; ++i) {
        if (bits) {
            // Coils are packed lowest bit first: the tenth (i = 9) is bit 1 of the second data
            // byte.
            r.values.append((uint8_t(pdu.at(6 + i / 8)) >> (i % 8)) & 1);
        } else if (counters) {
            // High word first; the words 0xFFFF and 0xFFFE make -2 once read as signed.
            const uint32_t v = (uint32_t(Word(pdu, 6 + 4 * i)) << 16) | Word(pdu, 8 + 4 * i);
            r.values.append(int64_t(int32_t(v)));
        } else {
            r.values.append(Signed16(Word(pdu, 6 + 2 * i)));
        }
    }
    return r;
}

QByteArray ExceptionPdu(uint8_t function, uint8_t code)
{
    QByteArray p;
    p.append(char(function | 0x80)).append(char(code));
    return p;
}

QByteArray ReadAnswerPdu(const GatewayRequest &r, const QList<int64_t> &elements)
{
    QByteArray p;
    p.append(char(r.function));
    if (r.kind == RequestKind::ReadBits) {
        // Zero-filled, so the unused bits of the last byte stay 0.
        QByteArray packed((r.count + 7) / 8, 0);
        for (int i = 0; i < r.count; ++i) {
            // An element missing from a short list reads as 0, which keeps the answer's length
            // right.
            if (elements.value(i) & 1)
                packed[i / 8] = char(uint8_t(packed.at(i / 8)) | (1 << (i % 8)));
        }
        p.append(char(packed.size())).append(packed);
        return p;
    }
    const int width = r.areaType == AreaCDword ? 4 : 2;
    // The byte count fits its single byte because of the read limits: 125 registers make 250, 62
    // counters 248.
    p.append(char(width * r.count));
    for (int i = 0; i < r.count; ++i) {
        // The unsigned cast keeps the two's complement bits, so -1 in a register goes out as FF
        // FF.
        const uint32_t v = uint32_t(elements.value(i));
        for (int b = width - 1; b >= 0; --b)
            p.append(char((v >> (8 * b)) & 0xFF));
    }
    return p;
}

QByteArray WriteAnswerPdu(const QByteArray &requestPdu)
{
    // For 05 and 06 five bytes are the whole request; for 15 and 16 this cuts off the byte count
    // and the data.
    return requestPdu.left(5);
}

bool ParseUnitMap(const QString &text, QMap<int, int> *out, QString *error)
{
    // On failure the map may still hold the pairs read before the bad one, so it counts only when
    // true is returned.
    out->clear();
    for (const QString &pair : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList sides = pair.split(QLatin1Char('='));
        bool okUnit = false, okStation = false;
        const int unit = sides.value(0).trimmed().toInt(&okUnit);
        const int station = sides.value(1).trimmed().toInt(&okStation);
        // The number of sides is checked too, since 1=2=3 would otherwise pass as 1=2.
        if (sides.size() != 2 || !okUnit || !okStation || unit < 1 || unit > 255 || station < 1
            || station > 255) {
            *error = QStringLiteral("--unit-map %1: expected UNIT=STATION,... with units and "
                                    "stations 1-255, e.g. 1=3,2=7")
                         .arg(pair);
            return false;
        }
        // Inserting again would silently replace the first station.
        if (out->contains(unit)) {
            *error = QStringLiteral("--unit-map: unit %1 is mapped twice").arg(unit);
            return false;
        }
        out->insert(unit, station);
    }
    // Empty parts are skipped, so a text of commas alone ends up here.
    if (out->isEmpty()) {
        *error = QStringLiteral("--unit-map: no UNIT=STATION pair given");
        return false;
    }
    return true;
}

uint8_t ExceptionOf(const Tracked &t, int plcException)
{
    // The PLC's code is passed on only for a job that was given up, and only in the range 1 to
    // 0x7F; -1 falls through to the outcome.
    if (t.outcome == Outcome::GivenUp && plcException > 0 && plcException < 0x80)
        return uint8_t(plcException);
    switch (t.outcome) {
    case Outcome::GivenUp: return t.silent ? ExTargetSilent : ExDeviceFailure;
    case Outcome::Refused: return ExBusy;
    case Outcome::Good: return 0;
    default: return ExTargetSilent;  // dropped, unreported, link lost, interrupted
    }
}
