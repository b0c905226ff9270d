// The command line the baseline clients of wire_cost.py share: numbers within a range, and the
// register addresses of the blocks they read.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace dvp_bench {

inline bool ParseNumber(const char *text, long lo, long hi, long *out)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// args[0..n) as Modbus register addresses with room for `count` registers after each; false
// after one line on stderr naming the bad one.
inline bool ParseAddresses(const char *program, char **args, int n, long count,
                           std::vector<int> *out)
{
    for (int i = 0; i < n; ++i) {
        long a = 0;
        if (!ParseNumber(args[i], 0, 65536 - count, &a)) {
            std::fprintf(stderr, "%s: bad register address '%s'\n", program, args[i]);
            return false;
        }
        out->push_back(int(a));
    }
    return true;
}

}  // namespace dvp_bench
