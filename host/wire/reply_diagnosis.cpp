/*
 * Works out why a reply was rejected and puts it into words. DiagnoseReply (serial framings) and
 * DiagnoseModbusTcpReply first judge the framing in their own way, then hand the bare message to
 * the shared ClassifyMessage, which compares it with what was asked. The resulting ReplyDiagnosis
 * is all that ReasonText, FailureText and FailureHint read of the exchange, so a detail they need
 * must be stored in it here. The first fault found wins, so the order of the checks decides what
 * the user is told.
 */
#include "reply_diagnosis.h"

#include "mbap_line.h"
#include "rtu_line.h"

// Decodes the hex pairs between ':' and CR LF, the LRC byte included and unchecked: ":0103FC" with
// CR LF gives 01 03 FC. When a digit is bad, *bytes is left partly filled, so use it only after
// true.
bool AsciiFrameBytes(const QByteArray &frame, QByteArray *bytes)
{
    // Five characters are the least that can hold a byte: ':', two digits, CR and LF.
    if (frame.size() < 5 || frame.at(0) != ':' || !frame.endsWith("\r\n"))
        return false;
    const int digits = frame.size() - 3;
    if (digits % 2 != 0)
        return false;
    bytes->clear();
    for (int i = 1; i + 1 < frame.size() - 2; i += 2) {
        const int hi = HexDigitValue(frame.at(i)), lo = HexDigitValue(frame.at(i + 1));
        if (hi < 0 || lo < 0)
            return false;
        bytes->append(char(hi * 16 + lo));
    }
    return true;
}

namespace {

// Modbus ASCII: ':' and hex digits up to CR LF. An RTU reader stops at the length it expects,
// so the frame may be cut short; its characters tell all the same.
bool LooksAscii(const QByteArray &reply)
{
    if (reply.size() < 5 || reply.at(0) != ':')
        return false;
    for (int i = 1; i < reply.size(); ++i) {
        const char ch = reply.at(i);
        if (HexDigitValue(ch) < 0 && ch != '\r' && ch != '\n')
            return false;
    }
    return true;
}

// Two upper-case digits of the low byte, padded with a zero: 11 gives "0B".
QString Hex2(int v)
{
    return QStringLiteral("%1").arg(v & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

// What a reply's message (station, function, ...) says went wrong.
ReplyDiagnosis ClassifyMessage(ReplyDiagnosis d, const QByteArray &bytes, int replySize,
                               int replyLength)
{
    // Needs at least three bytes, which both callers make sure of. The checks run from whose reply
    // it is to what it holds, since a length means little when another station or function
    // answered.
    d.gotStation = quint8(bytes.at(0));
    d.gotFunction = quint8(bytes.at(1));
    // A negative station or function in d means it is not known, and its comparison is skipped.
    if (d.station >= 0 && d.gotStation != d.station) {
        d.kind = ReplyKind::WrongStation;
        return d;
    }
    // An exception reply carries the asked function with its top bit set: 03 comes back as 83.
    // With 03 asked, 86 is no exception to this request and falls through to WrongFunction.
    if (d.gotFunction & 0x80 && (d.function < 0 || d.gotFunction == (d.function | 0x80))) {
        d.kind = ReplyKind::Exception;
        d.exceptionCode = quint8(bytes.at(2));
        return d;
    }
    if (d.function >= 0 && d.gotFunction != d.function) {
        d.kind = ReplyKind::WrongFunction;
        return d;
    }
    // Both sizes count the reply as received, framing included. When they agree, station, function
    // and checksum have passed as well, yet the caller did not find the reply good, so what is
    // left is its content.
    if (replySize != replyLength)
        d.kind = replySize < replyLength ? ReplyKind::TooShort : ReplyKind::WrongLength;
    else
        d.kind = ReplyKind::CheckFailed;
    return d;
}

}  // namespace

// Takes both letter cases; -1 marks any other character, which callers use to tell hex text from
// noise.
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Sets the kind in order: the caller's verdict, silence, framing, checksum, then the message
// itself. The caller's good is taken as it is, without looking at the reply again.
ReplyDiagnosis DiagnoseReply(const QByteArray &request, int station, const QByteArray &reply,
                             int replyLength, bool good, bool rtu)
{
    ReplyDiagnosis d;
    d.station = station;
    d.length = reply.size();
    d.expected = replyLength;
    d.rtu = rtu;
    QByteArray asked;
    // The request's own bytes overrule the station passed in, and they are the one source of the
    // function. A request that does not decode leaves the function as d began, and the station as
    // given.
    if (rtu && RtuCrcOk(request)) {
        d.station = quint8(request.at(0));
        d.function = quint8(request.at(1));
    } else if (!rtu && AsciiFrameBytes(request, &asked) && asked.size() >= 2) {
        d.station = quint8(asked.at(0));
        d.function = quint8(asked.at(1));
    }
    if (good) {
        d.kind = replyLength == 0 ? ReplyKind::NoneExpected : ReplyKind::Good;
        return d;
    }
    if (reply.isEmpty()) {
        d.kind = replyLength == 0 ? ReplyKind::NoneExpected : ReplyKind::Silence;
        return d;
    }
    QByteArray bytes;
    if (rtu) {
        // No marks to find a frame by: the CRC over what came is all there is.
        d.otherFraming = LooksAscii(reply);
        // The shortest RTU reply is an exception: station, function, code and two CRC bytes. Below
        // that there is no message to classify.
        if (reply.size() < 5) {
            d.kind = reply.size() < replyLength ? ReplyKind::TooShort : ReplyKind::NotAFrame;
            return d;
        }
        // The CRC comes before the length, so that a sound 5-byte exception is still read as one
        // although it is shorter than the reply expected. When the CRC fails, missing bytes
        // explain it better than damage does. BadLrc stands for a failed CRC too.
        if (!RtuCrcOk(reply)) {
            d.kind = reply.size() < replyLength ? ReplyKind::TooShort : ReplyKind::BadLrc;
            return d;
        }
        bytes = reply.left(reply.size() - 2);
    } else {
        // A real PLC resynchronises on ':'; noise before it says more about the line than the
        // frame.
        const int colon = reply.indexOf(':');
        // Tested on the whole reply, not from the colon on, because a byte of an RTU frame may
        // happen to equal ':'.
        d.otherFraming = reply.size() >= 5 && RtuCrcOk(reply);
        if (colon < 0 || !AsciiFrameBytes(reply.mid(colon), &bytes) || bytes.size() < 3) {
            // A frame that began but has neither its CR LF nor its full length was cut off:
            // ":0103" with 15 characters expected is TooShort. With its end there, or as long as
            // expected, it is malformed instead.
            d.kind = colon >= 0 && reply.size() < replyLength && !reply.endsWith("\r\n")
                         ? ReplyKind::TooShort
                         : ReplyKind::NotAFrame;
            return d;
        }
        // The LRC is the negative of the sum of the other bytes, so with it all add up to 0 in
        // eight bits: 01 03 02 00 0A sum to 10, the LRC is F0, and the total 100 wraps to 0.
        quint8 sum = 0;
        for (const char b : bytes)
            sum = quint8(sum + quint8(b));
        if (sum != 0) {
            d.kind = ReplyKind::BadLrc;
            return d;
        }
    }
    return ClassifyMessage(d, bytes, reply.size(), replyLength);
}

// The header takes the place of the serial framing and there is no checksum to test, so length and
// transaction number carry the proof that the frame is whole and belongs to this request.
ReplyDiagnosis DiagnoseModbusTcpReply(const QByteArray &request, int station,
                                      const QByteArray &reply, int replyLength, bool good)
{
    ReplyDiagnosis d;
    d.station = station;
    d.length = reply.size();
    d.expected = replyLength;
    d.modbusTcp = true;
    // Unit id and function follow the header, so both are read only from a request of at least 8
    // bytes.
    if (request.size() >= kMbapHeaderBytes + 2) {
        d.station = quint8(request.at(kMbapHeaderBytes));
        d.function = quint8(request.at(kMbapHeaderBytes + 1));
    }
    if (good || reply.isEmpty()) {
        d.kind = replyLength == 0 ? ReplyKind::NoneExpected
                                  : (good ? ReplyKind::Good : ReplyKind::Silence);
        return d;
    }
    const int n = MbapFrameLength(reply);
    if (n < 0 || (n > 0 && reply.size() < n)) {
        d.kind = ReplyKind::TooShort;
        return d;
    }
    // Catches a header that is none (n is 0), a frame too short for unit id, function and one more
    // byte, and bytes left over after the frame. The lower bound also keeps ClassifyMessage within
    // its bytes.
    if (n < kMbapHeaderBytes + 3 || reply.size() != n) {
        d.kind = ReplyKind::NotAFrame;
        return d;
    }
    // Asked before the station and function: a reply to an earlier request may match both and
    // still carry other data.
    if (!MbapSameTransaction(request, reply)) {
        d.kind = ReplyKind::WrongTransaction;
        d.gotTransaction = MbapTransaction(reply);
        return d;
    }
    // Without the header the message starts with the unit id and function, laid out as on a serial
    // line. The sizes passed on still count the header, as replyLength is compared with the whole
    // reply.
    return ClassifyMessage(d, reply.mid(kMbapHeaderBytes), reply.size(), replyLength);
}

// Empty for a code not listed, such as 7 or 9; ReasonText then shows the number alone.
QString ExceptionName(int code)
{
    switch (code) {
    case 1: return QStringLiteral("illegal function");
    case 2: return QStringLiteral("illegal data address");
    case 3: return QStringLiteral("illegal data value");
    case 4: return QStringLiteral("slave device failure");
    case 5: return QStringLiteral("acknowledge");
    case 6: return QStringLiteral("slave device busy");
    case 8: return QStringLiteral("memory parity error");
    case 10: return QStringLiteral("gateway path unavailable");
    case 11: return QStringLiteral("gateway target failed to respond");
    }
    return QString();
}

// A short phrase without attempts or times, which FailureText builds its sentences around.
// Exception code 2 reads "exception 02 (illegal data address)".
QString ReasonText(const ReplyDiagnosis &d)
{
    switch (d.kind) {
    case ReplyKind::Good: return QStringLiteral("good");
    case ReplyKind::NoneExpected: return QStringLiteral("none expected");
    case ReplyKind::Silence: return QStringLiteral("no reply");
    case ReplyKind::Exception: {
        const QString name = ExceptionName(d.exceptionCode);
        return name.isEmpty()
                   ? QStringLiteral("exception %1").arg(Hex2(d.exceptionCode))
                   : QStringLiteral("exception %1 (%2)").arg(Hex2(d.exceptionCode), name);
    }
    case ReplyKind::WrongStation: return QStringLiteral("wrong station %1").arg(d.gotStation);
    case ReplyKind::WrongTransaction:
        return QStringLiteral("wrong transaction %1").arg(d.gotTransaction);
    case ReplyKind::WrongFunction:
        return QStringLiteral("wrong function %1").arg(Hex2(d.gotFunction));
    case ReplyKind::BadLrc: return d.rtu ? QStringLiteral("bad CRC") : QStringLiteral("bad LRC");
    case ReplyKind::TooShort: return QStringLiteral("reply too short");
    case ReplyKind::WrongLength: return QStringLiteral("wrong length");
    case ReplyKind::NotAFrame:
        if (d.modbusTcp)
            return QStringLiteral("not a Modbus TCP frame");
        return d.rtu ? QStringLiteral("not a Modbus RTU frame")
                     : QStringLiteral("not a Modbus ASCII frame");
    case ReplyKind::CheckFailed: return QStringLiteral("byte count or echo wrong");
    case ReplyKind::LinkClosed: return QStringLiteral("link closed by the peer");
    }
    return QString();
}

// The full sentence for a request given up. An exception is told without the number of attempts,
// since the station did answer.
QString FailureText(const ReplyDiagnosis &d, int timeoutMs, int attempts)
{
    const QString tries =
        attempts == 1 ? QStringLiteral("1 attempt") : QStringLiteral("%1 attempts").arg(attempts);
    // Lengths count what was received: hex characters in ASCII, where one byte takes two, and raw
    // bytes otherwise.
    const QString units =
        d.rtu || d.modbusTcp ? QStringLiteral("bytes") : QStringLiteral("characters");
    switch (d.kind) {
    case ReplyKind::Silence:
        return QStringLiteral("no reply from station %1 within %2 ms (%3)")
            .arg(d.station)
            .arg(timeoutMs)
            .arg(tries);
    case ReplyKind::Exception:
        return QStringLiteral("%1 from station %2").arg(ReasonText(d)).arg(d.gotStation);
    case ReplyKind::WrongStation:
    case ReplyKind::WrongTransaction:
    case ReplyKind::WrongFunction:
    case ReplyKind::BadLrc:
    case ReplyKind::CheckFailed:
        return QStringLiteral("reply failed its check: %1 (%2)").arg(ReasonText(d), tries);
    case ReplyKind::TooShort:
        return QStringLiteral("reply too short: %1 of %2 %3 (%4)")
            .arg(d.length)
            .arg(d.expected)
            .arg(units, tries);
    case ReplyKind::WrongLength:
        return QStringLiteral("reply of the wrong length: %1 %2, %3 expected (%4)")
            .arg(d.length)
            .arg(units)
            .arg(d.expected)
            .arg(tries);
    case ReplyKind::NotAFrame: return QStringLiteral("reply is %1 (%2)").arg(ReasonText(d), tries);
    // Neither diagnosis function here sets this kind, so it can only come from a caller that fills
    // it in.
    case ReplyKind::LinkClosed: return ReasonText(d);
    case ReplyKind::Good:
    case ReplyKind::NoneExpected: break;
    }
    return ReasonText(d);
}

// Advice on what to try, empty where the failure points to no likely cause. Callers must expect
// the empty string.
QString FailureHint(const ReplyDiagnosis &d)
{
    switch (d.kind) {
    case ReplyKind::Exception:
        if (d.exceptionCode == 2)
            return QStringLiteral("the address does not exist on this model");
        if (d.exceptionCode == 1)
            return QStringLiteral("this model does not serve the function");
        if (d.exceptionCode == 3)
            return QStringLiteral("the count or value is out of the range this model takes");
        return QString();
    case ReplyKind::BadLrc:
    case ReplyKind::NotAFrame:
    case ReplyKind::TooShort:
        if (d.modbusTcp)
            return d.kind == ReplyKind::TooShort
                       ? QString()
                       : QStringLiteral("check that the port serves Modbus TCP (a raw serial line "
                                        "over TCP is --tcp)");
        // Must come before the TooShort case below: a reply in the other framing can also end
        // short of the expected length, and the framing is then the more useful thing to tell.
        if (d.otherFraming)
            return d.rtu ? QStringLiteral("the replies look like Modbus ASCII: leave out --rtu")
                         : QStringLiteral("the replies look like Modbus RTU: try --rtu");
        if (d.kind == ReplyKind::TooShort)
            return QString();
        return d.rtu ? QStringLiteral("the replies look like another baud rate or parity: check "
                                      "baud, parity and data bits (RTU takes 8 data bits, 8E1 as "
                                      "a rule; scan --settings auto finds them), and the wiring "
                                      "for noise")
                     : QStringLiteral("the replies look like another baud rate or parity: check "
                                      "baud, parity and data bits (7E1 is the DVP default; scan "
                                      "--settings auto finds them), and the wiring for noise");
    case ReplyKind::WrongStation:
        return QStringLiteral("another device answers: check the station numbers on the line");
    default: return QString();
    }
}
