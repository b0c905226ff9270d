// A tiny in-process PLC for the stress test: it parses each Modbus ASCII request with its own
// code (not the driver's), keeps coils, inputs, registers and 32-bit counters per station at
// their Modbus addresses, and answers with the literal reply a DVP gives. Station 0 and frames
// with a bad LRC get no reply.
#ifndef DVP_TEST_LITERAL_PLC_H
#define DVP_TEST_LITERAL_PLC_H

#include <QByteArray>
#include <cstdint>
#include <map>
#include <mutex>

class LiteralPlc {
public:
    // Counters C200.. sit one per Modbus address from here, four bytes each, high word first.
    static constexpr uint16_t kCounterBase = 0x0EC8;
    static constexpr uint16_t kCounterEnd = 0x0EC8 + 56;  // C200-C255

    QByteArray Answer(const QByteArray &request);

    bool Coil(int station, uint16_t address);
    uint16_t Register(int station, uint16_t address);
    int32_t Counter(int station, int index);
    long Requests() const { return requests; }

private:
    struct Station {
        std::map<uint16_t, bool> coils;
        std::map<uint16_t, uint16_t> registers;
        std::map<int, int32_t> counters;
    };
    // Untouched elements hold values derived from their address, so a read that lands at the
    // wrong index shows.
    static bool InitialCoil(uint16_t a) { return (a * 7 + 3) % 5 < 2; }
    static uint16_t InitialRegister(uint16_t a) { return uint16_t(a * 31 + 17); }
    static int32_t InitialCounter(int i) { return 100000 + 1000 * i; }

    bool CoilLocked(Station &s, uint16_t a);
    uint16_t RegisterLocked(Station &s, uint16_t a);
    int32_t CounterLocked(Station &s, int i);

    std::mutex mutex;
    std::map<int, Station> stations;
    long requests = 0;
};

#endif
