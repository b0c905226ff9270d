// Replies written out literally, each beside the job it answers and the outcome the reply check
// must give. The reply-check unit test runs them against the frames the real builders make, the
// export table test through the loaded library's request/reply loop.
#ifndef DVP_TESTS_REPLY_CASES_H
#define DVP_TESTS_REPLY_CASES_H

#include "dvpdriver.h"
#include "tests/support/plc_var.h"

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace reply_cases {

// CheckFailed is for a reply that has the expected length but must still be refused, WrongLength
// for one whose length already rules it out. A read of one register is answered with 15
// characters, CR LF included, while the exception reply ":0183027A" plus CR LF has 11, so that row
// expects WrongLength. Rows expecting CheckFailed keep the right length: the one without CR LF
// ends in two spaces instead. CheckFailed also covers a job whose direction is 2 or -1, even
// though its reply would be good for direction 0.
enum class Outcome { Good, CheckFailed, WrongLength };

// The table's rows fill this struct by position, so it has to stay an aggregate, and a field
// added, removed or moved here means changing the rows as well. A row stands on its own: job,
// request text and reply are separate literals that nothing here compares, so changing the job's
// address or count also means rewriting the frames and their LRC.
struct ReplyCase {
    // Points at a string literal in the table, so it needs no freeing. It is free text with spaces
    // and punctuation; TestName turns it into an identifier.
    const char *name;
    // The unit of count depends on area and direction. Reading M0 with count 2 asks for 16 coils
    // (quantity 0010 in the request), but writing 16 coils takes count 16 and one data byte per
    // coil. Likewise, reading C200 takes count 1 and is answered with 4 bytes, while writing it
    // takes count 2, the number of registers.
    PlcVar job;
    // Also decides which functions may answer a write. A forwarded write of D100 passes with
    // either the echo of 06 or the answer of 16 for one register, whereas a direct write that went
    // out as 06 fails when 16 answers. The function must still suit the job: 06 cannot confirm two
    // registers, nor a coil. Forwarded rows leave the request null.
    bool forwarded;       // sent as a forwarding record; the reply is the PLC's Modbus answer
    // Includes the LRC. For D100=1234 it is ":0106106404D2AF": station 01, function 06, address
    // 1064, value 04D2, and LRC AF, because the bytes before it add up to 0x151 and the negated
    // low byte 0x51 is 0xAF. Test for null before building a string from it.
    const char *request;  // the Modbus request the job goes out as (CR LF left off); null: not
                          // written out (forwarding records, long requests)
    std::string reply;    // std::string, so that NUL bytes stay in
    Outcome outcome;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in ReplyCase's
// namespace. With it a failure shows the case's name instead of a dump of the object's bytes.
inline void PrintTo(const ReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

// A test name made of the case's letters and digits, numbered so that it stays unique.
inline std::string TestName(size_t index, const ReplyCase &c)
{
    // The index keeps names apart that become equal once punctuation is dropped. The underscore
    // after it also means that name.back() below never meets an empty string, and that punctuation
    // at the start of a case name adds nothing.
    std::string name = std::to_string(index) + "_";
    for (const char *p = c.name; *p; ++p) {
        const char ch = *p;
        // A run of other characters becomes a single underscore: "forwarded read (pymodbus)" at
        // index 15 gives "15_forwarded_read_pymodbus_". The ranges are spelled out so that the
        // result does not depend on the locale.
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))
            name += ch;
        else if (name.back() != '_')
            name += '_';
    }
    return name;
}

inline PlcVar Read(int32_t areaType, int32_t address, int32_t count, int32_t station = 1)
{
    return support::ReadVar(areaType, address, count, station);
}

// Register data is given low byte first, the reverse of the order in the frame: {0xD2, 0x04} is
// 1234 and appears as 04D2. A counter's four bytes follow the same rule, {0x40, 0xE2, 0x01, 0x00}
// being 0001E240, or 123456. The size of the data is not checked against count; the row that
// writes 89 registers passes none at all.
inline PlcVar Write(int32_t areaType, int32_t address, int32_t count,
                    std::initializer_list<uint8_t> data, int32_t station = 1)
{
    return support::WriteVar(areaType, address, count, support::Bytes(std::vector<uint8_t>(data)),
                             station);
}

using support::WithDirection;

// Adds the line end only and computes no LRC, so a row's deliberately wrong LRC stays wrong. The
// argument is read up to its first NUL, which is why the row with NUL digits builds its
// std::string with an explicit length of 19 instead; through this function it would shrink to
// ":010304" and CR LF.
inline std::string CrLf(const char *frame)
{
    return std::string(frame) + "\r\n";
}

// Good does not require upper case throughout: rows with lower-case station or data digits pass,
// while lower-case LRC digits are expected to fail.
const Outcome kGood = Outcome::Good;
// Many of these replies carry a right LRC, so the checksum alone would not refuse them:
// ":010610650488F8" is a valid frame, but for D101 instead of D100. In the row with ";?02<66F", a
// decoder that merely subtracts '0' from each character would read ';' as 11, '?' as 15 and '<' as
// 12, get BF02C6 and find the LRC right; only a check of the characters themselves catches it.
const Outcome kFails = Outcome::CheckFailed;
// Used for exception replies, which carry the function with its top bit set and one code byte: 03
// comes back as 83, 06 as 86 and 16 (hex 10) as 90.
const Outcome kLength = Outcome::WrongLength;

// Rows marked (pymodbus) are python3-pymodbus ASCII framer output, taken from
// ../shared/vectors/modbus_ascii_pymodbus.json; the rest are written out by hand, station 1
// unless the job says otherwise.
inline const ReplyCase kReplyCases[] = {
    // Good replies, which must still pass.
    {"D100=1234 confirmed by its echo", Write(AreaD, 100, 1, {0xD2, 0x04}), false,
     ":0106106404D2AF", CrLf(":0106106404D2AF"), kGood},
    {"D2158 written, echo (pymodbus)", Write(AreaD, 2158, 1, {0xC5, 0x6F}), false,
     ":0106186E6FC53F", CrLf(":0106186E6FC53F"), kGood},
    {"S587 off, echo (pymodbus)", Write(AreaS, 587, 1, {0}), false, ":0105024B0000AD",
     CrLf(":0105024B0000AD"), kGood},
    {"Y0 on, echo", Write(AreaY, 0, 1, {1}), false, ":01050500FF00F6", CrLf(":01050500FF00F6"),
     kGood},
    {"D0,D1 written with 16, answer (pymodbus)", Write(AreaD, 0, 2, {1, 0, 2, 0}), false,
     ":0110100000020400010002D6", CrLf(":011010000002DD"), kGood},
    {"C200=123456, answer", Write(AreaCDword, 0, 2, {0x40, 0xE2, 0x01, 0x00}), false,
     ":01100EC80002040001E240F0", CrLf(":01100EC8000217"), kGood},
    {"D100:2 read, byte count 04", Read(AreaD, 100, 2), false, ":01031064000286",
     CrLf(":01030402BF02C66F"), kGood},
    {"D100:2 read, lower-case data digits", Read(AreaD, 100, 2), false, ":01031064000286",
     CrLf(":01030402bf02c66F"), kGood},
    {"D0:6 read at station 247 (pymodbus)", Read(AreaD, 0, 6, 247), false, ":F70310000006F0",
     CrLf(":F7030C8D32A0B1C7D0C13E9A24061E72"), kGood},
    {"lower-case station digits", Read(AreaD, 0, 6, 247), false, ":F70310000006F0",
     CrLf(":f7030C8D32A0B1C7D0C13E9A24061E72"), kGood},
    {"T0:3 values with function 03 (pymodbus)", Read(AreaTWord, 0, 3, 100), false,
     ":64030600000390", CrLf(":640306C0A937880F6FED"), kGood},
    {"X0 read answers with function 02 (pymodbus)", Read(AreaX, 0, 1, 3), false, ":030204000008EF",
     CrLf(":0302017E7C"), kGood},
    {"M0 read answers with function 01 (pymodbus)", Read(AreaM, 0, 1), false, ":010108000008EE",
     CrLf(":0101010EEF"), kGood},
    {"M0:2 groups, byte count 02", Read(AreaM, 0, 2), false, ":010108000010E6",
     CrLf(":0101020E816D"), kGood},
    {"C200 read, 4 bytes a counter", Read(AreaCDword, 0, 1), false, ":01030EC8000125",
     CrLf(":0103040001E240D5"), kGood},
    {"forwarded read (pymodbus)", Read(AreaX, 0, 1, 3), true, nullptr, CrLf(":0302017E7C"), kGood},
    {"forwarded D100=0x1111, echo of 06", Write(AreaD, 100, 1, {0x11, 0x11}), true, nullptr,
     CrLf(":01061064111163"), kGood},
    {"forwarded D100=0x1111, answer of 16 for one register", Write(AreaD, 100, 1, {0x11, 0x11}),
     true, nullptr, CrLf(":0110106400017A"), kGood},
    {"forwarded D2158, echo of 06 (pymodbus)", Write(AreaD, 2158, 1, {0xC5, 0x6F}), true, nullptr,
     CrLf(":0106186E6FC53F"), kGood},
    {"forwarded D0,D1, answer of 16 (pymodbus)", Write(AreaD, 0, 2, {1, 0, 2, 0}), true, nullptr,
     CrLf(":011010000002DD"), kGood},
    {"forwarded S587 off, echo of 05 (pymodbus)", Write(AreaS, 587, 1, {0}), true, nullptr,
     CrLf(":0105024B0000AD"), kGood},
    {"forwarded Y0 on, echo of 05", Write(AreaY, 0, 1, {1}), true, nullptr, CrLf(":01050500FF00F6"),
     kGood},
    {"forwarded M0:16 bits, answer of 15 (pymodbus)",
     Write(AreaM, 0, 16, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), true, nullptr,
     CrLf(":010F08000010D8"), kGood},

    // Writes answered by what does not echo them.
    {"D100=1234 answered by the echo of D101=1160", Write(AreaD, 100, 1, {0xD2, 0x04}), false,
     ":0106106404D2AF", CrLf(":010610650488F8"), kFails},
    {"06 echo: address differs (D101=1234)", Write(AreaD, 100, 1, {0xD2, 0x04}), false,
     ":0106106404D2AF", CrLf(":0106106504D2AE"), kFails},
    {"06 echo: value differs (D100=1160)", Write(AreaD, 100, 1, {0xD2, 0x04}), false,
     ":0106106404D2AF", CrLf(":010610640488F9"), kFails},
    {"late echo of D100=1234 while D200=5 is in flight", Write(AreaD, 200, 1, {5, 0}), false,
     ":010610C800051C", CrLf(":0106106404D2AF"), kFails},
    {"16 at 0x10C8 answered for 0x10C9", Write(AreaD, 200, 89, {}), false, nullptr,
     CrLf(":011010C90059BD"), kFails},
    {"16 answer: address differs", Write(AreaD, 200, 2, {1, 0, 2, 0}), false,
     ":011010C8000204000100020E", CrLf(":011010C9000214"), kFails},
    {"16 answer: quantity differs", Write(AreaD, 200, 2, {1, 0, 2, 0}), false,
     ":011010C8000204000100020E", CrLf(":011010C8000314"), kFails},
    {"16 answer: counter write of 2 registers answered for 1",
     Write(AreaCDword, 0, 2, {0x40, 0xE2, 0x01, 0x00}), false, ":01100EC80002040001E240F0",
     CrLf(":01100EC8000118"), kFails},
    {"Y0 on answered by Y1 with value FF5A", Write(AreaY, 0, 1, {1}), false, ":01050500FF00F6",
     CrLf(":01050501FF5A9B"), kFails},
    {"05 echo: address differs (Y1 on)", Write(AreaY, 0, 1, {1}), false, ":01050500FF00F6",
     CrLf(":01050501FF00F5"), kFails},
    {"05 echo: value differs (Y0 off)", Write(AreaY, 0, 1, {1}), false, ":01050500FF00F6",
     CrLf(":010505000000F5"), kFails},
    {"function 16 answer to a function 06 request", Write(AreaD, 0, 1, {1, 0}), false,
     ":010610000001E8", CrLf(":011010000001DE"), kFails},
    {"another station's echo", Write(AreaD, 100, 1, {0xD2, 0x04}, 2), false, ":0206106404D2AE",
     CrLf(":0106106404D2AF"), kFails},
    {"forwarded D100=0x1111: 06 echo of another value", Write(AreaD, 100, 1, {0x11, 0x11}), true,
     nullptr, CrLf(":01061064111262"), kFails},
    {"forwarded D100=0x1111: 06 echo at D101", Write(AreaD, 100, 1, {0x11, 0x11}), true, nullptr,
     CrLf(":01061065111162"), kFails},
    {"forwarded D0,D1: 06 cannot write two registers", Write(AreaD, 0, 2, {1, 0, 2, 0}), true,
     nullptr, CrLf(":010610000001E8"), kFails},
    {"forwarded D0,D1: 16 answer for 3 registers", Write(AreaD, 0, 2, {1, 0, 2, 0}), true, nullptr,
     CrLf(":011010000003DC"), kFails},
    {"forwarded D0,D1: 16 answer at D1", Write(AreaD, 0, 2, {1, 0, 2, 0}), true, nullptr,
     CrLf(":011010010002DC"), kFails},
    {"forwarded Y0 on: 05 echo of off", Write(AreaY, 0, 1, {1}), true, nullptr,
     CrLf(":010505000000F5"), kFails},
    {"forwarded Y0 on: 15 answer for 2 coils", Write(AreaY, 0, 1, {1}), true, nullptr,
     CrLf(":010F05000002E9"), kFails},
    {"forwarded Y0 on: a register function for a coil", Write(AreaY, 0, 1, {1}), true, nullptr,
     CrLf(":01060500FF00F5"), kFails},
    {"forwarded D2158: a coil function for a register", Write(AreaD, 2158, 1, {0xC5, 0x6F}), true,
     nullptr, CrLf(":0105186E6FC540"), kFails},

    // Read replies whose byte count, function or station is not the request's.
    {"D100:2 answered with byte count 02 and four data bytes", Read(AreaD, 100, 2), false,
     ":01031064000286", CrLf(":01030202BF02C671"), kFails},
    {"D100:2 answered with byte count 08", Read(AreaD, 100, 2), false, ":01031064000286",
     CrLf(":01030802BF02C66B"), kFails},
    {"M0:2 groups answered with byte count 01", Read(AreaM, 0, 2), false, ":010108000010E6",
     CrLf(":0101010E816E"), kFails},
    {"C200 answered with byte count 02", Read(AreaCDword, 0, 1), false, ":01030EC8000125",
     CrLf(":0103020001E240D7"), kFails},
    {"register read answered with function 04", Read(AreaD, 100, 2), false, ":01031064000286",
     CrLf(":01040402BF02C66E"), kFails},
    {"input read answered with function 01", Read(AreaX, 0, 1, 3), false, ":030204000008EF",
     CrLf(":0301017E7D"), kFails},
    {"register read answered with function 01", Read(AreaD, 0, 1), false, ":010310000001EB",
     CrLf(":0101020E816D"), kFails},
    {"another station's read reply", Read(AreaD, 100, 2, 2), false, ":02031064000285",
     CrLf(":01030402BF02C66F"), kFails},
    {"forwarded read answered by another station (pymodbus)", Read(AreaX, 0, 1, 1), true, nullptr,
     CrLf(":0302017E7C"), kFails},
    {"read job of direction 2, good reply (pymodbus)", WithDirection(Read(AreaX, 0, 1, 3), 2),
     false, ":030204000008EF", CrLf(":0302017E7C"), kFails},
    {"read job of direction -1, good reply (pymodbus)", WithDirection(Read(AreaX, 0, 1, 3), -1),
     false, ":030204000008EF", CrLf(":0302017E7C"), kFails},

    // Characters that are not the frame's.
    {"NUL bytes as data digits", Read(AreaD, 100, 2), false, ":01031064000286",
     std::string(":010304\0\0\0\0\0\0\0\0F8\r\n", 19), kFails},
    {"':;<=>?' used as A-F", Read(AreaD, 100, 2), false, ":01031064000286",
     CrLf(":01030402;?02<66F"), kFails},
    {"no ':' at the start", Read(AreaD, 100, 2), false, ":01031064000286",
     CrLf("X01030402BF02C66F"), kFails},
    {"LF CR at the end", Read(AreaD, 100, 2), false, ":01031064000286", ":01030402BF02C66F\n\r",
     kFails},
    {"no CR LF at the end", Read(AreaD, 100, 2), false, ":01031064000286", ":01030402BF02C66F  ",
     kFails},
    {"a write echo without CR LF", Write(AreaD, 100, 1, {0xD2, 0x04}), false, ":0106106404D2AF",
     ":0106106404D2AFXY", kFails},
    {"lower-case LRC digits (pymodbus, LRC lowered)", Read(AreaX, 0, 1, 3), false,
     ":030204000008EF", CrLf(":0302017E7c"), kFails},
    {"LRC off by one", Read(AreaD, 100, 2), false, ":01031064000286", CrLf(":01030402BF02C670"),
     kFails},

    // Refusals keep failing on their length.
    {"exception reply to a read (pymodbus)", Read(AreaD, 0, 1), false, ":010310000001EB",
     CrLf(":0183027A"), kLength},
    {"exception reply to a write (pymodbus)", Write(AreaD, 100, 1, {0xD2, 0x04}), false,
     ":0106106404D2AF", CrLf(":01860277"), kLength},
    {"exception reply to a forwarded write (pymodbus)", Write(AreaD, 0, 2, {1, 0, 2, 0}), true,
     nullptr, CrLf(":0190036C"), kLength},
};

}  // namespace reply_cases

#endif
