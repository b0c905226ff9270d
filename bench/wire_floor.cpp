// The floor under any Modbus client on a serial device: write a prebuilt read request, read
// until the reply has its known length, go on with the next block. No parsing beyond a look at
// the reply's head, no timers beyond the line's own read timeout. wire_cost.py sets it beside
// dvphost polling the same blocks.
//
//   bench_wire_floor ascii|rtu PORT CYCLES COUNT ADDRESS...
//
// ADDRESS is a Modbus register address (D100 of a DVP is 4196), COUNT registers from each, of
// station 1. Prints one JSON line {"transactions": N}; exits 1 with one line on stderr at the
// first failure.
#include "baseline_args.h"
#include "protocol/frame_codec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// A reply that does not come within this long ends the run (termios counts tenths).
const int kReplyTimeoutDeciseconds = 20;

struct Block {
    std::string request;
    std::string head;  // what a good reply starts with
    int replyLength;
};

// Read `count` registers at `address` of station 1, framed once before the loop.
Block MakeBlock(bool rtu, int address, int count)
{
    const uint8_t pdu[] = {1,
                           3,
                           uint8_t(address >> 8),
                           uint8_t(address & 0xFF),
                           uint8_t(count >> 8),
                           uint8_t(count & 0xFF)};
    // Replies: station, function, byte count, the registers, then CRC-16 or LRC.
    if (rtu) {
        const uint16_t crc = dvp::Crc16(pdu, sizeof pdu);
        std::string frame(reinterpret_cast<const char *>(pdu), sizeof pdu);
        frame += char(crc & 0xFF);
        frame += char(crc >> 8);
        return {frame, std::string("\x01\x03", 2), 5 + 2 * count};
    }
    std::string frame = ":";
    auto hex = [&frame](int byte) {
        frame += char(dvp::HexDigit(byte >> 4));
        frame += char(dvp::HexDigit(byte & 0xF));
    };
    for (uint8_t b : pdu)
        hex(b);
    hex(dvp::Lrc(pdu, sizeof pdu) & 0xFF);
    frame += "\r\n";
    return {frame, ":0103", 11 + 4 * count};
}

bool OpenRaw(const char *port, int *fd)
{
    *fd = ::open(port, O_RDWR | O_NOCTTY);
    if (*fd < 0)
        return false;
    termios tio;
    if (::tcgetattr(*fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B115200);
    // read() returns what is there, or 0 after the timeout: one call per chunk, bounded.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = kReplyTimeoutDeciseconds;
    return ::tcsetattr(*fd, TCSANOW, &tio) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    long cycles = 0, count = 0;
    const bool rtu = argc > 1 && std::strcmp(argv[1], "rtu") == 0;
    if (argc < 6 || (!rtu && std::strcmp(argv[1], "ascii") != 0)
        || !dvp_bench::ParseNumber(argv[3], 1, 100000000, &cycles)
        || !dvp_bench::ParseNumber(argv[4], 1, 125, &count)) {
        std::fprintf(stderr, "usage: %s ascii|rtu PORT CYCLES COUNT ADDRESS...\n", argv[0]);
        return 1;
    }
    std::vector<int> addresses;
    if (!dvp_bench::ParseAddresses("bench_wire_floor", argv + 5, argc - 5, count, &addresses))
        return 1;
    std::vector<Block> blocks;
    for (int a : addresses)
        blocks.push_back(MakeBlock(rtu, a, int(count)));
    int fd = -1;
    if (!OpenRaw(argv[2], &fd)) {
        std::fprintf(stderr, "bench_wire_floor: cannot open %s: %s\n", argv[2],
                     std::strerror(errno));
        return 1;
    }
    std::vector<char> reply(static_cast<size_t>(blocks.front().replyLength));
    long transactions = 0;
    for (long c = 0; c < cycles; ++c) {
        for (const Block &b : blocks) {
            if (::write(fd, b.request.data(), b.request.size()) != ssize_t(b.request.size())) {
                std::fprintf(stderr, "bench_wire_floor: writing to %s failed: %s\n", argv[2],
                             std::strerror(errno));
                return 1;
            }
            int got = 0;
            while (got < b.replyLength) {
                const ssize_t n = ::read(fd, reply.data() + got, size_t(b.replyLength - got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    std::fprintf(stderr,
                                 "bench_wire_floor: no whole reply from %s within %d ms (%d of %d "
                                 "bytes)\n",
                                 argv[2], kReplyTimeoutDeciseconds * 100, got, b.replyLength);
                    return 1;
                }
                got += int(n);
            }
            if (std::memcmp(reply.data(), b.head.data(), size_t(b.head.size())) != 0) {
                std::fprintf(stderr, "bench_wire_floor: the reply from %s is not a read reply\n",
                             argv[2]);
                return 1;
            }
            ++transactions;
        }
    }
    ::close(fd);
    std::printf("{\"transactions\": %ld}\n", transactions);
    return 0;
}
