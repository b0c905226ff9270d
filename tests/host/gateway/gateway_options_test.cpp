// What a --listen-rtu value names: a serial port, a TCP port for RTU frames, or neither.
#include "gateway/gateway_options.h"

#include <gtest/gtest.h>

namespace {

TEST(GatewayOptions, KindOfRtuListen)
{
    struct {
        const char *text;
        RtuListenKind kind;
    } cases[] = {
        {"/dev/ttyUSB1", RtuListenKind::Serial},
        {"/dev/ttyUSB1:19200:8E1", RtuListenKind::Serial},
        {"/dev/null:5020", RtuListenKind::Serial},  // a path, though it reads as host:port
        {"/nowhere:19200", RtuListenKind::Serial},  // a path that fails later, at the open
        {"127.0.0.1:5021", RtuListenKind::Tcp},
        {"0.0.0.0:0", RtuListenKind::Tcp},
        {"[::1]:5021", RtuListenKind::Tcp},
        {"::1:5021", RtuListenKind::Tcp},
        {"localhost:5021", RtuListenKind::Tcp},
        {"5021", RtuListenKind::Tcp},  // on 127.0.0.1
        {"127.0.0.1:65536", RtuListenKind::Neither},
        {"127.0.0.1", RtuListenKind::Neither},
        {"ttyNONE9:19200", RtuListenKind::Neither},
        {"plc.example:502", RtuListenKind::Neither},  // an address, not a name to look up
        {"+5021", RtuListenKind::Neither},
        {"", RtuListenKind::Neither},
    };
    for (const auto &c : cases)
        EXPECT_EQ(int(KindOfRtuListen(QString::fromLatin1(c.text))), int(c.kind)) << c.text;
}

}  // namespace
