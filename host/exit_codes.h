// Exit codes of dvphost; --help lists them.
#ifndef DVPHOST_EXIT_CODES_H
#define DVPHOST_EXIT_CODES_H

enum ExitCode {
    ExitOk = 0,
    ExitUsage = 2,          // bad arguments
    ExitDriver = 3,         // driver not loadable, or an export missing
    ExitLink = 4,           // link not openable, or lost
    ExitNoAnswer = 5,       // a PLC station did not answer: a read given up, dropped or unreported
    ExitWriteFailed = 6,    // a write given up, dropped, refused or unreported
    ExitReadBack = 7,       // --read-back found a value other than the one written
    ExitInterrupted = 130,  // Ctrl-C before every read or write was reported
};

#endif
