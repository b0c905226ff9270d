/*
 * Answers one Modbus request against the device memory. HandleRequest picks the station and hands
 * the PDU to ExecutePdu, which dispatches on the function code to a reader or writer. Each of
 * these checks the length and any quantity first, resolves the whole address range next, and
 * touches memory only after both pass, so a refused write leaves no partial change. Failures come
 * back as exception PDUs; an empty array means no reply.
 */
#include "request_handler.h"

namespace dvpsim {

namespace {

quint16 Be16(const QByteArray &b, int at)
{
    // The casts to quint8 matter where char is signed: without them a byte such as 0xC8 would
    // sign-extend and spoil the high half. Callers make sure that at + 1 lies inside the array.
    return quint16((quint8(b.at(at)) << 8) | quint8(b.at(at + 1)));
}

void AppendBe16(QByteArray *out, quint16 v)
{
    out->append(char(v >> 8));
    out->append(char(v & 0xFF));
}

// Resolves `count` consecutive bit addresses. X may only be read with 02.
bool ResolveBits(int start, int count, bool inputsAllowed, QVector<Element> *out)
{
    out->clear();
    for (qint64 a = start; a < qint64(start) + count; ++a) {
        Element e;
        // A range starting at 0xFFFF with count 2 fails here instead of wrapping to 0. A range may
        // cross devices where their segments touch: 0x05FF and 0x0600 give Y 255 and T contact 0.
        if (a > 0xFFFF || !ResolveAddress(Table::Bits, int(a), &e))
            return false;
        if (e.device == Device::X && !inputsAllowed)
            return false;
        out->append(e);
    }
    return true;
}

// Resolves `count` consecutive 16-bit registers; a 32-bit counter among them
// is an address error, since one counter is one address but two registers.
bool ResolveWords(int start, int count, QVector<Element> *out)
{
    out->clear();
    for (qint64 a = start; a < qint64(start) + count; ++a) {
        Element e;
        // Refuses a run that starts at 0x0EC7, the last 16-bit counter, and goes on into 0x0EC8.
        if (a > 0xFFFF || !ResolveAddress(Table::Registers, int(a), &e)
            || e.device == Device::CDword)
            return false;
        out->append(e);
    }
    return true;
}

QByteArray ReadBits(StationMemory &mem, const QByteArray &pdu, const Limits &limits)
{
    const quint8 fn = quint8(pdu.at(0));
    if (pdu.size() != 5)
        return ExceptionPdu(fn, kIllegalValue);
    const int start = Be16(pdu, 1);
    const int qty = Be16(pdu, 3);
    if (qty < 1 || qty > limits.maxBits)
        return ExceptionPdu(fn, kIllegalValue);
    QVector<Element> elems;
    if (!ResolveBits(start, qty, fn == 0x02, &elems))
        return ExceptionPdu(fn, kIllegalAddress);
    QVector<bool> bits;
    bits.reserve(qty);
    for (const Element &e : elems)
        bits.append(mem.bit(e.device, e.index));
    const QByteArray packed = PackBits(bits);
    QByteArray out;
    out.append(char(fn));
    out.append(char(packed.size()));
    out.append(packed);
    return out;
}

QByteArray ReadRegisters(StationMemory &mem, const QByteArray &pdu, const Limits &limits)
{
    const quint8 fn = quint8(pdu.at(0));
    if (pdu.size() != 5)
        return ExceptionPdu(fn, kIllegalValue);
    const int start = Be16(pdu, 1);
    const int qty = Be16(pdu, 3);
    if (qty < 1 || qty > limits.maxRegisters)
        return ExceptionPdu(fn, kIllegalValue);
    QByteArray out;
    out.append(char(fn));
    Element first;
    // The first address alone picks the reply format. Here the quantity counts counters, not
    // registers as in WriteMultipleRegisters: a quantity of 2 at 0x0EC8 returns C200 and C201 in 8
    // bytes.
    if (ResolveAddress(Table::Registers, start, &first) && first.device == Device::CDword) {
        // One address per 32-bit counter, four bytes each, high word first.
        if (!InRange(Device::CDword, first.index, qty) || 4 * qty > 255)
            return ExceptionPdu(fn, kIllegalAddress);
        out.append(char(4 * qty));
        for (int i = 0; i < qty; ++i) {
            const quint32 v = mem.cDword.at(first.index + i);
            AppendBe16(&out, quint16(v >> 16));
            AppendBe16(&out, quint16(v & 0xFFFF));
        }
        return out;
    }
    QVector<Element> elems;
    if (!ResolveWords(start, qty, &elems))
        return ExceptionPdu(fn, kIllegalAddress);
    // One byte holds this for up to 127 registers, which bounds maxRegisters; the default of 100
    // gives 200.
    out.append(char(2 * qty));
    for (const Element &e : elems)
        AppendBe16(&out, mem.word(e.device, e.index));
    return out;
}

QByteArray WriteSingleBit(StationMemory &mem, const QByteArray &pdu)
{
    if (pdu.size() != 5)
        return ExceptionPdu(0x05, kIllegalValue);
    const int address = Be16(pdu, 1);
    const quint16 value = Be16(pdu, 3);
    if (value != 0xFF00 && value != 0x0000)
        return ExceptionPdu(0x05, kIllegalValue);
    QVector<Element> elems;
    if (!ResolveBits(address, 1, false, &elems))
        return ExceptionPdu(0x05, kIllegalAddress);
    mem.setBit(elems.at(0).device, elems.at(0).index, value == 0xFF00);
    return pdu;
}

QByteArray WriteSingleRegister(StationMemory &mem, const QByteArray &pdu)
{
    if (pdu.size() != 5)
        return ExceptionPdu(0x06, kIllegalValue);
    const int address = Be16(pdu, 1);
    QVector<Element> elems;
    // A 32-bit counter takes two registers, so only 16 can write it.
    if (!ResolveWords(address, 1, &elems))
        return ExceptionPdu(0x06, kIllegalAddress);
    mem.setWord(elems.at(0).device, elems.at(0).index, Be16(pdu, 3));
    return pdu;
}

QByteArray WriteMultipleBits(StationMemory &mem, const QByteArray &pdu, const Limits &limits)
{
    if (pdu.size() < 6)
        return ExceptionPdu(0x0F, kIllegalValue);
    const int start = Be16(pdu, 1);
    const int qty = Be16(pdu, 3);
    const int byteCount = quint8(pdu.at(5));
    // The count byte must match both the quantity and the actual length, so the loop below stays
    // inside the PDU. Ten bits need 2 data bytes and a PDU of 8 bytes.
    if (qty < 1 || qty > limits.maxBits || byteCount != (qty + 7) / 8
        || pdu.size() != 6 + byteCount)
        return ExceptionPdu(0x0F, kIllegalValue);
    QVector<Element> elems;
    if (!ResolveBits(start, qty, false, &elems))
        return ExceptionPdu(0x0F, kIllegalAddress);
    for (int i = 0; i < qty; ++i) {
        // Bit i sits in data byte i / 8, lowest bit first: bit 9 is bit 1 of the PDU byte at
        // offset 7. Unused high bits of the last byte are ignored.
        const bool on = (quint8(pdu.at(6 + i / 8)) >> (i % 8)) & 1;
        mem.setBit(elems.at(i).device, elems.at(i).index, on);
    }
    // The reply repeats function, start and quantity, without the byte count and data.
    return pdu.left(5);
}

QByteArray WriteMultipleRegisters(StationMemory &mem, const QByteArray &pdu, const Limits &limits)
{
    if (pdu.size() < 6)
        return ExceptionPdu(0x10, kIllegalValue);
    const int start = Be16(pdu, 1);
    const int qty = Be16(pdu, 3);
    const int byteCount = quint8(pdu.at(5));
    if (qty < 1 || qty > limits.maxRegisters || byteCount != 2 * qty || pdu.size() != 6 + byteCount)
        return ExceptionPdu(0x10, kIllegalValue);
    Element first;
    if (ResolveAddress(Table::Registers, start, &first) && first.device == Device::CDword) {
        // Two registers per counter, high word first.
        if (qty % 2 != 0)
            return ExceptionPdu(0x10, kIllegalValue);
        // Addresses advance by one per counter while the data advances by two registers: quantity
        // 4 at 0x0EC8 writes C200 from offsets 6 and 8, and C201 from 10 and 12.
        const int counters = qty / 2;
        if (!InRange(Device::CDword, first.index, counters))
            return ExceptionPdu(0x10, kIllegalAddress);
        for (int i = 0; i < counters; ++i) {
            const quint32 hi = Be16(pdu, 6 + 4 * i);
            const quint32 lo = Be16(pdu, 8 + 4 * i);
            mem.cDword[first.index + i] = (hi << 16) | lo;
        }
        return pdu.left(5);
    }
    QVector<Element> elems;
    if (!ResolveWords(start, qty, &elems))
        return ExceptionPdu(0x10, kIllegalAddress);
    for (int i = 0; i < qty; ++i)
        mem.setWord(elems.at(i).device, elems.at(i).index, Be16(pdu, 6 + 2 * i));
    return pdu.left(5);
}

// Decides which functions a broadcast may run, so a new write function has to be added here as
// well as in ExecutePdu.
bool IsWriteFunction(quint8 fn)
{
    return fn == 0x05 || fn == 0x06 || fn == 0x0F || fn == 0x10;
}

}  // namespace

// The top bit of the function code marks the failure: 0x03 refused for its address gives the bytes
// 83 02.
QByteArray ExceptionPdu(quint8 function, quint8 code)
{
    QByteArray out;
    out.append(char(function | 0x80));
    out.append(char(code));
    return out;
}

// The array starts zeroed and only true bits are OR-ed in, which leaves the padding 0. Ten bits
// with the first and last set give the bytes 01 02.
QByteArray PackBits(const QVector<bool> &bits)
{
    QByteArray out((bits.size() + 7) / 8, '\0');
    for (int i = 0; i < bits.size(); ++i)
        if (bits.at(i))
            out[i / 8] = char(quint8(out.at(i / 8)) | (1u << (i % 8)));
    return out;
}

// Needs at least the function byte, which HandleRequest's length check ensures. Function 04 has no
// case here, so it gets the illegal-function exception.
QByteArray ExecutePdu(StationMemory &mem, const QByteArray &pdu, const Limits &limits)
{
    const quint8 fn = quint8(pdu.at(0));
    switch (fn) {
    case 0x01:
    case 0x02: return ReadBits(mem, pdu, limits);
    case 0x03: return ReadRegisters(mem, pdu, limits);
    case 0x05: return WriteSingleBit(mem, pdu);
    case 0x06: return WriteSingleRegister(mem, pdu);
    case 0x0F: return WriteMultipleBits(mem, pdu, limits);
    case 0x10: return WriteMultipleRegisters(mem, pdu, limits);
    default: return ExceptionPdu(fn, kIllegalFunction);
    }
}

QByteArray HandleRequest(PlcModel &model, const QByteArray &adu, const Limits &limits)
{
    if (adu.size() < 2)
        return QByteArray();
    const int station = quint8(adu.at(0));
    const QByteArray pdu = adu.mid(1);
    // The results of a broadcast are dropped, exceptions included, so a station that refuses the
    // write does so silently.
    if (station == 0) {
        if (IsWriteFunction(quint8(pdu.at(0))))
            for (int st : model.stations())
                ExecutePdu(*model.station(st), pdu, limits);
        return QByteArray();
    }
    StationMemory *mem = model.station(station);
    if (!mem)
        return QByteArray();
    QByteArray reply;
    reply.append(char(station));
    reply.append(ExecutePdu(*mem, pdu, limits));
    return reply;
}

}  // namespace dvpsim
