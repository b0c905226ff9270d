// A libmodbus client loop, as a libmodbus user writes one: one RTU (or Modbus TCP) context,
// one modbus_read_registers call per block, cycle after cycle. wire_cost.py sets it beside
// dvphost polling the same blocks. libmodbus speaks RTU and TCP only, so there is no ASCII loop.
//
//   bench_modbus_loop PORT BAUD CYCLES COUNT ADDRESS...
//   bench_modbus_loop HOST:PORT tcp CYCLES COUNT ADDRESS...
//
// ADDRESS is a Modbus register address (D100 of a DVP is 4196), COUNT registers from each.
// Prints one JSON line {"transactions": N}; exits 1 with one line on stderr at the first failure.
#include "baseline_args.h"

#include <modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An RTU context on the serial port, or a Modbus TCP one when baud is "tcp"; null when the
// arguments name neither.
modbus_t *NewContext(const char *port, const char *baud)
{
    if (std::strcmp(baud, "tcp") == 0) {
        const std::string at(port);
        const size_t colon = at.rfind(':');
        long tcpPort = 0;
        if (colon == std::string::npos
            || !dvp_bench::ParseNumber(at.c_str() + colon + 1, 1, 65535, &tcpPort))
            return nullptr;
        return modbus_new_tcp(at.substr(0, colon).c_str(), int(tcpPort));
    }
    long rate = 0;
    if (!dvp_bench::ParseNumber(baud, 1, 4000000, &rate))
        return nullptr;
    // 8N1: a pseudo-terminal keeps no parity whatever is asked.
    return modbus_new_rtu(port, int(rate), 'N', 8, 1);
}

}  // namespace

int main(int argc, char **argv)
{
    long cycles = 0, count = 0;
    if (argc < 6 || !dvp_bench::ParseNumber(argv[3], 1, 100000000, &cycles)
        || !dvp_bench::ParseNumber(argv[4], 1, MODBUS_MAX_READ_REGISTERS, &count)) {
        std::fprintf(stderr,
                     "usage: %s PORT BAUD CYCLES COUNT ADDRESS...\n"
                     "       %s HOST:PORT tcp CYCLES COUNT ADDRESS...\n",
                     argv[0], argv[0]);
        return 1;
    }
    std::vector<int> addresses;
    if (!dvp_bench::ParseAddresses("bench_modbus_loop", argv + 5, argc - 5, count, &addresses))
        return 1;
    modbus_t *ctx = NewContext(argv[1], argv[2]);
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_set_response_timeout(ctx, 2, 0) != 0
        || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "bench_modbus_loop: cannot open %s: %s\n", argv[1],
                     modbus_strerror(errno));
        if (ctx)
            modbus_free(ctx);
        return 1;
    }
    std::vector<uint16_t> regs(static_cast<size_t>(count));
    long transactions = 0;
    for (long c = 0; c < cycles; ++c) {
        for (int a : addresses) {
            if (modbus_read_registers(ctx, a, int(count), regs.data()) != count) {
                std::fprintf(stderr, "bench_modbus_loop: reading %ld registers at %d failed: %s\n",
                             count, a, modbus_strerror(errno));
                modbus_close(ctx);
                modbus_free(ctx);
                return 1;
            }
            ++transactions;
        }
    }
    modbus_close(ctx);
    modbus_free(ctx);
    std::printf("{\"transactions\": %ld}\n", transactions);
    return 0;
}
