// A small Modbus TCP client on libmodbus, for the gateway's end-to-end tests: one request, its
// values or its exception on stdout.
//
//   modbus_tcp_client HOST PORT UNIT regs|coils|inputs ADDR COUNT
//   modbus_tcp_client HOST PORT UNIT write-regs|write-coils ADDR V[,V...]
//
// Prints "ok V V ..." or "exception N"; exits 0 for either, 1 when no answer came.
#include <modbus/modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns the return value of a libmodbus call into the exit code, and must run before anything else
// can change errno. libmodbus reports a Modbus exception as MODBUS_ENOBASE plus its code, so a
// device that refuses an address (code 2) gives "exception 2" and exit 0, while a timeout gives
// "error ..." and exit 1.
int Report(int rc)
{
    if (rc >= 0)
        return 0;
    if (errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + 0x20) {
        std::printf("exception %d\n", errno - MODBUS_ENOBASE);
        return 0;
    }
    std::printf("error %s\n", modbus_strerror(errno));
    return 1;
}

// Splits at commas and never returns an empty list: "" gives one 0, and "5," gives 5 and 0. Base 0
// lets strtol take hex and octal too, so "1,0x10,010" gives 1, 16 and 8.
std::vector<long> Values(const char *text)
{
    std::vector<long> out;
    std::string s(text);
    size_t at = 0;
    while (at <= s.size()) {
        const size_t comma = s.find(',', at);
        // Without a further comma, npos - at is still at least the remaining length, so substr
        // takes the rest of the text.
        out.push_back(std::strtol(s.substr(at, comma - at).c_str(), nullptr, 0));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: %s HOST PORT UNIT regs|coils|inputs|write-regs|write-coils "
                     "ADDR COUNT|VALUES\n",
                     argv[0]);
        return 2;
    }
    modbus_t *ctx = modbus_new_tcp(argv[1], std::atoi(argv[2]));
    if (!ctx || modbus_set_slave(ctx, std::atoi(argv[3])) != 0) {
        std::fprintf(stderr, "modbus_tcp_client: bad host, port or unit\n");
        return 2;
    }
    modbus_set_response_timeout(ctx, 5, 0);
    if (modbus_connect(ctx) != 0) {
        std::printf("error connect: %s\n", modbus_strerror(errno));
        modbus_free(ctx);
        return 1;
    }
    const std::string what = argv[4];
    const int address = int(std::strtol(argv[5], nullptr, 0));
    int code = 0;
    if (what == "regs" || what == "coils" || what == "inputs") {
        const int n = std::atoi(argv[6]);
        // Never empty, so that data() is a usable pointer even for a count of 0 or less.
        std::vector<uint16_t> regs(size_t(n > 0 ? n : 1));
        std::vector<uint8_t> bits(size_t(n > 0 ? n : 1));
        const int rc = what == "regs"    ? modbus_read_registers(ctx, address, n, regs.data())
                       : what == "coils" ? modbus_read_bits(ctx, address, n, bits.data())
                                         : modbus_read_input_bits(ctx, address, n, bits.data());
        code = Report(rc);
        if (rc >= 0) {
            std::printf("ok");
            // Runs to the number the library says it read, not to the number asked for.
            for (int i = 0; i < rc; ++i)
                std::printf(" %d", what == "regs" ? int(regs[size_t(i)]) : int(bits[size_t(i)]));
            std::printf("\n");
        }
    } else {
        const std::vector<long> v = Values(argv[6]);
        int rc = -1;
        if (what == "write-regs") {
            std::vector<uint16_t> regs;
            for (long x : v)
                regs.push_back(uint16_t(x));
            // One value goes out as function 06 and several as function 16; the coils below split
            // the same way into 05 and 15. The number of values given therefore picks which
            // request the gateway sees.
            rc = regs.size() == 1
                     ? modbus_write_register(ctx, address, regs[0])
                     : modbus_write_registers(ctx, address, int(regs.size()), regs.data());
        } else {
            std::vector<uint8_t> bits;
            for (long x : v)
                bits.push_back(uint8_t(x != 0));
            rc = bits.size() == 1 ? modbus_write_bit(ctx, address, bits[0])
                                  : modbus_write_bits(ctx, address, int(bits.size()), bits.data());
        }
        code = Report(rc);
        if (rc >= 0)
            std::printf("ok\n");
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return code;
}
