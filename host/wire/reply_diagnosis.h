// What went wrong with a reply, told from the bytes dvphost handed to DataCom: the driver's
// result code says only "check failed", "no reply" or "wrong length"; an engineer needs to know
// whether the PLC sent an exception, another station answered, or the line is noisy.
#ifndef DVPHOST_REPLY_DIAGNOSIS_H
#define DVPHOST_REPLY_DIAGNOSIS_H

#include <QByteArray>
#include <QString>

enum class ReplyKind {
    Good,
    NoneExpected,      // a broadcast: nothing comes back
    Silence,           // nothing within the response timeout
    Exception,         // the PLC refused the request (function | 0x80)
    WrongStation,      // a well-formed reply from another station
    WrongTransaction,  // a Modbus TCP reply to another request (its transaction number)
    WrongFunction,
    BadLrc,
    TooShort,     // fewer characters than the reply needs
    WrongLength,  // a well-formed frame of another length
    NotAFrame,    // no ':' ... CR LF frame
    CheckFailed,  // station and function right, byte count or echo not
    LinkClosed,   // the peer closed the connection
};

struct ReplyDiagnosis {
    ReplyKind kind = ReplyKind::Good;
    int station = -1;     // the station asked
    int function = -1;    // the function asked (-1 when the request is no ASCII frame)
    int gotStation = -1;  // what the reply carried
    int gotFunction = -1;
    int exceptionCode = -1;
    int length = 0;          // characters received
    int expected = 0;        // characters expected
    bool rtu = false;        // the frames are Modbus RTU (a CRC, not an LRC; bytes, not characters)
    bool modbusTcp = false;  // the frames are Modbus TCP (an MBAP header, no checksum; bytes)
    int gotTransaction = -1;  // Modbus TCP: the transaction number the reply carried
    // A reply that failed as a frame of this framing is a sound frame of the other one (ASCII
    // asked, RTU came, or the reverse): the PLC is set to the other framing.
    bool otherFraming = false;

    bool Failed() const { return kind != ReplyKind::Good && kind != ReplyKind::NoneExpected; }
};

// request: the bytes sent (a Modbus ASCII frame, or a forwarding record whose station is
// `station`); reply: exactly the bytes received; good: the driver's verdict.
ReplyDiagnosis DiagnoseReply(const QByteArray &request, int station, const QByteArray &reply,
                             int replyLength, bool good, bool rtu = false);

// The same for Modbus TCP frames: request and reply begin with their MBAP header.
ReplyDiagnosis DiagnoseModbusTcpReply(const QByteArray &request, int station,
                                      const QByteArray &reply, int replyLength, bool good);

// The bytes of a ':' frame's hex pairs up to CR LF (its LRC the last); false when it is no such
// frame.
bool AsciiFrameBytes(const QByteArray &frame, QByteArray *bytes);

// The value of one hexadecimal digit of a Modbus ASCII frame; -1 for any other character.
int HexDigitValue(char c);

// "illegal data address" for 02; empty for a code without a standard name.
QString ExceptionName(int code);
// A few words for a tally or a retry line: "no reply", "exception 02 (illegal data address)",
// "wrong station 2", "bad LRC", "reply too short".
QString ReasonText(const ReplyDiagnosis &d);
// The full sentence of a failure: "no reply from station 4 within 500 ms (4 attempts)",
// "reply failed its check: wrong station 2", "exception 02 (illegal data address) from
// station 1".
QString FailureText(const ReplyDiagnosis &d, int timeoutMs, int attempts);
// What to look at, when it is obvious from the failure alone; empty otherwise.
QString FailureHint(const ReplyDiagnosis &d);

#endif
