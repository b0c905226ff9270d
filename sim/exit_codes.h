// Exit codes of dvpsim, the same numbers as dvphost's for the same causes.
#pragma once

namespace dvpsim {

enum ExitCode {
    ExitOk = 0,
    ExitUsage = 2,  // bad arguments: an option, or the --init file
    ExitLink = 4,   // link not openable, or lost
};

}  // namespace dvpsim
