// A small Modbus TCP server on libmodbus, for the end-to-end tests: a second implementation we
// did not write (next to the pymodbus one) for dvphost --modbus-tcp to read and write.
//
//   libmodbus_server [KIND:ADDR=VALUE ...]     KIND: co, di, hr, ir; ADDR and VALUE decimal
//
// One mapping of the whole 16-bit address space per table, so that every area of the DVP map
// is where the PLC has it. Listens on a loopback port the OS chose, prints
// "libmodbus ready modbus-tcp 127.0.0.1:PORT", serves any number of connections (each request
// answered whatever its unit id, as libmodbus does over TCP), and on SIGTERM prints the non-zero
// entries of its coils and holding registers as one JSON line,
// {"co": {"ADDR": V, ...}, "di": {...}, "hr": {...}}, and exits 0.
#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const int kSpace = 0x10000;
const int kMaxClients = 32;  // more than any test opens at once
volatile std::sig_atomic_t stopping = 0;

void OnTerm(int)
{
    stopping = 1;
}

bool Seed(modbus_mapping_t *map, const char *arg)
{
    char kind[3] = {};
    unsigned address = 0;
    long value = 0;
    if (std::sscanf(arg, "%2[a-z]:%u=%ld", kind, &address, &value) != 3 || address >= kSpace)
        return false;
    if (!std::strcmp(kind, "co"))
        map->tab_bits[address] = value ? 1 : 0;
    else if (!std::strcmp(kind, "di"))
        map->tab_input_bits[address] = value ? 1 : 0;
    else if (!std::strcmp(kind, "hr"))
        map->tab_registers[address] = uint16_t(value);
    else if (!std::strcmp(kind, "ir"))
        map->tab_input_registers[address] = uint16_t(value);
    else
        return false;
    return true;
}

template <typename T> void Dump(const char *name, const T *table, bool last)
{
    std::printf("\"%s\": {", name);
    const char *comma = "";
    for (int a = 0; a < kSpace; ++a) {
        if (table[a]) {
            std::printf("%s\"%d\": %u", comma, a, unsigned(table[a]));
            comma = ", ";
        }
    }
    std::printf("}%s", last ? "" : ", ");
}

}  // namespace

int main(int argc, char **argv)
{
    modbus_mapping_t *map = modbus_mapping_new(kSpace, kSpace, kSpace, kSpace);
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", 0);
    if (!map || !ctx) {
        std::fprintf(stderr, "libmodbus_server: %s\n", modbus_strerror(errno));
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        if (!Seed(map, argv[i])) {
            std::fprintf(stderr, "libmodbus_server: not KIND:ADDR=VALUE: %s\n", argv[i]);
            return 2;
        }
    }
    const int server = modbus_tcp_listen(ctx, kMaxClients);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (server < 0 || getsockname(server, reinterpret_cast<sockaddr *>(&bound), &length) != 0) {
        std::fprintf(stderr, "libmodbus_server: cannot listen: %s\n", modbus_strerror(errno));
        return 1;
    }
    // A request cut short must not hold the one thread for ever.
    modbus_set_indication_timeout(ctx, 2, 0);
    std::signal(SIGTERM, OnTerm);
    std::printf("libmodbus ready modbus-tcp 127.0.0.1:%u\n", unsigned(ntohs(bound.sin_port)));
    std::fflush(stdout);

    std::vector<int> clients;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stopping) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(server, &readable);
        int top = server;
        for (int fd : clients) {
            FD_SET(fd, &readable);
            top = fd > top ? fd : top;
        }
        // A short turn, so that SIGTERM is seen soon even when select is not interrupted.
        timeval turn{0, 100000};
        if (select(top + 1, &readable, nullptr, nullptr, &turn) <= 0)
            continue;
        if (FD_ISSET(server, &readable)) {
            const int fd = accept(server, nullptr, nullptr);
            if (fd >= 0 && int(clients.size()) < kMaxClients)
                clients.push_back(fd);
            else if (fd >= 0)
                close(fd);
        }
        for (size_t i = 0; i < clients.size();) {
            const int fd = clients[i];
            if (!FD_ISSET(fd, &readable)) {
                ++i;
                continue;
            }
            modbus_set_socket(ctx, fd);
            const int rc = modbus_receive(ctx, query);
            if (rc > 0)
                modbus_reply(ctx, query, rc, map);
            if (rc < 0) {
                close(fd);
                clients.erase(clients.begin() + long(i));
                continue;
            }
            ++i;
        }
    }
    std::printf("{");
    Dump("co", map->tab_bits, false);
    Dump("di", map->tab_input_bits, false);
    Dump("hr", map->tab_registers, true);
    std::printf("}\n");
    std::fflush(stdout);
    for (int fd : clients)
        close(fd);
    close(server);
    modbus_set_socket(ctx, -1);
    modbus_free(ctx);
    modbus_mapping_free(map);
    return 0;
}
