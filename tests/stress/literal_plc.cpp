/*
 * Answer turns a request frame into message bytes, serves it from the addressed station's maps and
 * frames the reply. The maps hold only written elements; reads of others fall back on values
 * computed from the address. Answer and the lookups by station number share one non-recursive
 * mutex, so the Locked helpers expect it to be held already and must not take it themselves.
 */
#include "literal_plc.h"

#include "tests/support/ascii_frames.h"

#include <vector>

namespace {

uint16_t Word(const std::vector<uint8_t> &b, size_t at)
{
    return uint16_t(b[at] << 8 | b[at + 1]);
}

}  // namespace

// Uses find, because operator[] would insert false and hide the initial value from later reads.
bool LiteralPlc::CoilLocked(Station &s, uint16_t a)
{
    auto it = s.coils.find(a);
    return it == s.coils.end() ? InitialCoil(a) : it->second;
}

uint16_t LiteralPlc::RegisterLocked(Station &s, uint16_t a)
{
    auto it = s.registers.find(a);
    return it == s.registers.end() ? InitialRegister(a) : it->second;
}

int32_t LiteralPlc::CounterLocked(Station &s, int i)
{
    auto it = s.counters.find(i);
    return it == s.counters.end() ? InitialCounter(i) : it->second;
}

bool LiteralPlc::Coil(int station, uint16_t address)
{
    std::lock_guard<std::mutex> lock(mutex);
    return CoilLocked(stations[station], address);
}

uint16_t LiteralPlc::Register(int station, uint16_t address)
{
    std::lock_guard<std::mutex> lock(mutex);
    return RegisterLocked(stations[station], address);
}

int32_t LiteralPlc::Counter(int station, int index)
{
    std::lock_guard<std::mutex> lock(mutex);
    return CounterLocked(stations[station], index);
}

QByteArray LiteralPlc::Answer(const QByteArray &request)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++requests;
    const std::vector<uint8_t> b = support::FrameMessage(request);
    // Station 0 returns before any map is touched, so its writes are not applied, though the
    // request has been counted.
    if (b.size() < 6 || b[0] == 0)
        return {};
    Station &s = stations[b[0]];
    const uint8_t function = b[1];
    const uint16_t start = Word(b, 2);
    const uint16_t quantity = Word(b, 4);
    std::vector<uint8_t> reply{b[0], function};
    switch (function) {
    case 1:
    case 2: {
        // Lowest bit first, rounded up to whole bytes: 12 coils take 2 bytes, with the top 4 bits
        // zero.
        std::vector<uint8_t> data((quantity + 7) / 8, 0);
        for (int i = 0; i < quantity; ++i)
            if (CoilLocked(s, uint16_t(start + i)))
                data[i / 8] |= uint8_t(1 << (i % 8));
        reply.push_back(uint8_t(data.size()));
        reply.insert(reply.end(), data.begin(), data.end());
        break;
    }
    case 3: {
        // In the counter range quantity counts whole counters of four bytes, whereas function 16
        // counts 16-bit halves.
        std::vector<uint8_t> data;
        for (int i = 0; i < quantity; ++i) {
            const uint16_t a = uint16_t(start + i);
            if (start >= kCounterBase && start < kCounterEnd) {
                const uint32_t v = uint32_t(CounterLocked(s, a - kCounterBase));
                for (int k = 3; k >= 0; --k)
                    data.push_back(uint8_t(v >> (8 * k)));
            } else {
                const uint16_t v = RegisterLocked(s, a);
                data.push_back(uint8_t(v >> 8));
                data.push_back(uint8_t(v));
            }
        }
        reply.push_back(uint8_t(data.size()));
        reply.insert(reply.end(), data.begin(), data.end());
        break;
    }
    case 5:
        s.coils[start] = quantity == 0xFF00;
        reply.assign(b.begin(), b.end());
        break;
    case 6:
        s.registers[start] = quantity;
        reply.assign(b.begin(), b.end());
        break;
    case 16: {
        // The data starts at byte 7, after the byte count. A short message stores nothing and gets
        // no reply.
        if (b.size() < size_t(7 + 2 * quantity))
            return {};
        if (start >= kCounterBase && start < kCounterEnd) {
            // Two words per counter: quantity 4 writes two, and an odd last word is ignored.
            for (int i = 0; 2 * i + 1 < quantity; ++i)
                s.counters[start - kCounterBase + i] =
                    int32_t(uint32_t(Word(b, 7 + 4 * i)) << 16 | Word(b, 9 + 4 * i));
        } else {
            for (int i = 0; i < quantity; ++i)
                s.registers[uint16_t(start + i)] = Word(b, 7 + 2 * i);
        }
        reply.assign(b.begin(), b.begin() + 6);
        break;
    }
    default:
        // An exception reply: function 15 comes back as 0x8F with code 1, illegal function.
        reply[1] = uint8_t(function | 0x80);
        reply.push_back(1);
        break;
    }
    return support::Frame(reply);
}
