/*
 * Performs binary job records on simulated station memory and builds the Modbus PDUs that answer
 * them. Raw bytes go into the splitter, which finds record boundaries from the header alone. A cut
 * record is then decoded, which checks its length and byte sum, and the handler maps its area
 * number to a device and its station number to a memory. One helper reads and one writes; both
 * answer a bad count or address with an exception PDU and leave memory as it was.
 */
#include "forward_record_server.h"

namespace dvpsim {

namespace {

quint32 Be(const QByteArray &b, int at, int width)
{
    // The caller must make sure that at + width lies within b. The quint8 cast keeps bytes above
    // 7F from sign-extending into the higher bits; 01 F4 gives 500.
    quint32 v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | quint8(b.at(at + i));
    return v;
}

void AppendBe(QByteArray *out, quint32 v, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out->append(char((v >> (8 * i)) & 0xFF));
}

bool AreaDevice(quint16 areaType, Device *out)
{
    // The position in this table is the area number on the wire, 0 for X up to 9 for CDword, so
    // the order must not change.
    static const Device kAreas[] = {Device::X,     Device::Y,     Device::M, Device::S,
                                    Device::TBit,  Device::CBit,  Device::D, Device::TWord,
                                    Device::CWord, Device::CDword};
    if (areaType >= sizeof(kAreas) / sizeof(kAreas[0]))
        return false;
    *out = kAreas[areaType];
    return true;
}

bool IsWordArea(quint16 areaType)
{
    // Must stay in step with kAreas, where 6 to 9 are D, TWord, CWord and CDword.
    return areaType >= 6 && areaType <= 9;
}

QByteArray WithStation(quint8 station, const QByteArray &pdu)
{
    QByteArray out;
    out.append(char(station));
    out.append(pdu);
    return out;
}

QByteArray ReadRecord(StationMemory &mem, Device dev, const ForwardRecord &r, const Limits &limits)
{
    if (IsBitDevice(dev)) {
        const quint8 fn = dev == Device::X ? 0x02 : 0x01;
        // For bit devices a read counts bytes, not bits: count 2 returns 16 bits starting at
        // address.
        const qint64 bits = 8 * qint64(r.count);
        if (r.count == 0 || bits > limits.maxBits)
            return ExceptionPdu(fn, kIllegalValue);
        if (!InRange(dev, r.address, bits))
            return ExceptionPdu(fn, kIllegalAddress);
        QVector<bool> values;
        for (int i = 0; i < bits; ++i)
            values.append(mem.bit(dev, r.address + i));
        QByteArray pdu;
        pdu.append(char(fn));
        pdu.append(char(r.count));
        pdu.append(PackBits(values));
        return pdu;
    }
    if (r.count == 0 || r.count > limits.maxRegisters)
        return ExceptionPdu(0x03, kIllegalValue);
    if (!InRange(dev, r.address, r.count))
        return ExceptionPdu(0x03, kIllegalAddress);
    QByteArray pdu;
    pdu.append(char(0x03));
    if (dev == Device::CDword) {
        // A read counts whole counters here, and the reply's byte count is a single byte: 63
        // counters give 252, while 64 would give 256 and are refused.
        if (4 * r.count > 255)
            return ExceptionPdu(0x03, kIllegalValue);
        pdu.append(char(4 * r.count));
        for (int i = 0; i < r.count; ++i) {
            const quint32 v = mem.cDword.at(r.address + i);
            AppendBe(&pdu, v, 4);  // high word first, each word high byte first
        }
        return pdu;
    }
    pdu.append(char(2 * r.count));
    for (int i = 0; i < r.count; ++i)
        AppendBe(&pdu, mem.word(dev, r.address + i), 2);
    return pdu;
}

// Each branch makes all its checks before its first store, so a refused record changes nothing.
// The reply has the form of a Modbus write reply: function, start address, then the value for a
// single element or the count for several.
QByteArray WriteRecord(StationMemory &mem, Device dev, const ForwardRecord &r, const Limits &limits)
{
    const QByteArray &data = r.data;
    if (IsBitDevice(dev)) {
        // One data byte per bit; the driver sends one bit per job.
        const quint8 fn = r.count == 1 ? 0x05 : 0x0F;
        if (r.count == 0 || r.count > limits.maxBits || data.size() < r.count)
            return ExceptionPdu(fn, kIllegalValue);
        // Inputs cannot be written, so X is refused at every address.
        if (dev == Device::X || !InRange(dev, r.address, r.count))
            return ExceptionPdu(fn, kIllegalAddress);
        for (int i = 0; i < r.count; ++i)
            mem.setBit(dev, r.address + i, data.at(i) != 0);
        QByteArray pdu;
        pdu.append(char(fn));
        AppendBe(&pdu, quint32(ModbusAddressOf(Table::Bits, dev, r.address)), 2);
        if (fn == 0x05)
            AppendBe(&pdu, data.at(0) != 0 ? 0xFF00 : 0x0000, 2);
        else
            AppendBe(&pdu, r.count, 2);
        return pdu;
    }
    if (dev == Device::CDword) {
        // count is in 16-bit halves; data is 4 bytes per counter, least significant first.
        if (r.count == 0 || r.count % 2 != 0 || r.count > limits.maxRegisters
            || data.size() != 2 * r.count)
            return ExceptionPdu(0x10, kIllegalValue);
        // Unlike a read, a write counts two per counter, while address still counts whole
        // counters; count 4 at address 10 sets elements 10 and 11.
        const int counters = r.count / 2;
        if (!InRange(dev, r.address, counters))
            return ExceptionPdu(0x10, kIllegalAddress);
        for (int i = 0; i < counters; ++i) {
            quint32 v = 0;
            // Going from byte 3 down to byte 0 undoes the low-first order: 40 42 0F 00 becomes
            // 0x000F4240, which is 1000000.
            for (int b = 3; b >= 0; --b)
                v = (v << 8) | quint8(data.at(4 * i + b));
            mem.cDword[r.address + i] = v;
        }
        QByteArray pdu;
        pdu.append(char(0x10));
        AppendBe(&pdu, quint32(ModbusAddressOf(Table::Registers, dev, r.address)), 2);
        AppendBe(&pdu, r.count, 2);
        return pdu;
    }
    // 16-bit registers, two bytes each, low byte first.
    const quint8 fn = r.count == 1 ? 0x06 : 0x10;
    if (r.count == 0 || r.count > limits.maxRegisters || data.size() != 2 * r.count)
        return ExceptionPdu(fn, kIllegalValue);
    if (!InRange(dev, r.address, r.count))
        return ExceptionPdu(fn, kIllegalAddress);
    // Data bytes D2 04 store 0x04D2, which is 1234; the reply below sends the same word high byte
    // first.
    for (int i = 0; i < r.count; ++i)
        mem.setWord(dev, r.address + i,
                    quint16(quint8(data.at(2 * i)) | (quint8(data.at(2 * i + 1)) << 8)));
    QByteArray pdu;
    pdu.append(char(fn));
    AppendBe(&pdu, quint32(ModbusAddressOf(Table::Registers, dev, r.address)), 2);
    // A single write echoes the register as read back after the store.
    AppendBe(&pdu, fn == 0x06 ? mem.word(dev, r.address) : r.count, 2);
    return pdu;
}

}  // namespace

quint8 ByteSum(const QByteArray &bytes)
{
    quint8 sum = 0;
    for (char c : bytes)
        sum = quint8(sum + quint8(c));
    return sum;
}

QByteArray EncodeForwardRecord(const ForwardRecord &r)
{
    QByteArray out;
    // Just the low 8 bits fit: 300 data bytes make a record of 322, sent as 66. The splitter has
    // to recover the rest.
    out.append(char((kForwardReadLength + r.data.size()) & 0xFF));
    out.append(char(r.clientKind));
    out.append(char(r.direction));
    out.append(char(r.ownerNode));
    out.append(char(r.station));
    AppendBe(&out, r.areaType, 2);
    AppendBe(&out, quint32(r.address), 4);
    AppendBe(&out, r.count, 2);
    AppendBe(&out, quint32(r.aux1), 4);
    AppendBe(&out, quint32(r.aux2), 4);
    out.append(r.data);
    out.append(char(ByteSum(out)));
    return out;
}

RecordStatus DecodeForwardRecord(const QByteArray &raw, ForwardRecord *out)
{
    // The size test comes first because the fixed offsets read below need at least 22 bytes. *out
    // is written only when the result is Ok.
    if (raw.size() < kForwardReadLength || quint8(raw.at(0)) != (raw.size() & 0xFF))
        return RecordStatus::Malformed;
    if (ByteSum(raw.left(raw.size() - 1)) != quint8(raw.at(raw.size() - 1)))
        return RecordStatus::BadSum;
    ForwardRecord r;
    r.clientKind = quint8(raw.at(1));
    r.direction = quint8(raw.at(2));
    r.ownerNode = quint8(raw.at(3));
    r.station = quint8(raw.at(4));
    r.areaType = quint16(Be(raw, 5, 2));
    r.address = qint32(Be(raw, 7, 4));
    r.count = quint16(Be(raw, 11, 2));
    r.aux1 = qint32(Be(raw, 13, 4));
    r.aux2 = qint32(Be(raw, 17, 4));
    r.data = raw.mid(kForwardHeader, raw.size() - kForwardReadLength);
    // A matching sum is not enough: a read that carries data is refused too.
    if (r.direction > 1 || (r.direction == 0 && !r.data.isEmpty()))
        return RecordStatus::Malformed;
    *out = r;
    return RecordStatus::Ok;
}

void ForwardRecordSplitter::append(const QByteArray &bytes)
{
    // Consumed bytes are dropped here and not in next(), so cutting many records from one burst
    // does not shift the buffer each time.
    if (mPos > 0) {
        mBuffer.remove(0, mPos);
        mPos = 0;
    }
    mBuffer.append(bytes);
}

bool ForwardRecordSplitter::next(QByteArray *record)
{
    // 22 bytes cover every header field used below, so the length can be worked out before the
    // data has arrived. Call again until it returns false, as one append may complete several
    // records.
    while (mBuffer.size() - mPos >= kForwardReadLength) {
        const int lengthByte = quint8(mBuffer.at(mPos));
        const int direction = quint8(mBuffer.at(mPos + 2));
        const quint16 areaType = quint16(Be(mBuffer, mPos + 5, 2));
        const int count = int(Be(mBuffer, mPos + 11, 2));
        int total = -1;
        if (direction == 0) {
            if (lengthByte == kForwardReadLength)
                total = kForwardReadLength;
        } else if (direction == 1) {
            if (IsWordArea(areaType)) {
                // Two data bytes per register (per counter half for area 9).
                // A length byte that disagrees with count is taken as it is, so the
                // record still arrives and gets exception 03 for its data length.
                const int expected = kForwardReadLength + 2 * count;
                // With count 150 the record is 322 long and its length byte 66, so the two agree
                // and 322 is used. With count 4 but length byte 26, not 30, the record is cut at
                // 26.
                if ((expected & 0xFF) == lengthByte)
                    total = expected;
                else if (lengthByte >= kForwardReadLength)
                    total = lengthByte;
            } else {
                // A record is never shorter than 22, so a smaller length byte must have wrapped: 4
                // means 260. This covers lengths from 22 to 277.
                total = lengthByte >= kForwardReadLength ? lengthByte : lengthByte + 256;
            }
        }
        // Also reached for a direction other than 0 or 1, and for a word write of more than 2037
        // registers, which would pass kMaxRecord.
        if (total < 0 || total > kMaxRecord) {
            ++mPos;
            continue;
        }
        // mPos stays on this header, so the next call after more input starts again from the same
        // record.
        if (mBuffer.size() - mPos < total)
            return false;
        *record = mBuffer.mid(mPos, total);
        mPos += total;
        return true;
    }
    return false;
}

QByteArray HandleForwardRecord(PlcModel &model, const ForwardRecord &r, const Limits &limits)
{
    Device dev;
    if (!AreaDevice(r.areaType, &dev))
        return QByteArray();
    // Station 0 is a broadcast: a write reaches every modelled station and the replies are
    // discarded, while a read does nothing.
    if (r.station == 0) {
        if (r.direction == 1)
            for (int st : model.stations())
                WriteRecord(*model.station(st), dev, r, limits);
        return QByteArray();
    }
    StationMemory *mem = model.station(r.station);
    if (!mem)
        return QByteArray();
    return WithStation(r.station, r.direction == 0 ? ReadRecord(*mem, dev, r, limits)
                                                   : WriteRecord(*mem, dev, r, limits));
}

}  // namespace dvpsim
