// The reason a reply fails, its result code, and the scheduler's pick, without a driver.
#include "core/delta_dvp_series.h"
#include "core/reply_outcome.h"
#include "core/scheduler.h"
#include "protocol/ascii_codec.h"
#include "protocol/read_request.h"
#include "protocol/write_request.h"
#include "tests/support/plc_var.h"

#include <gtest/gtest.h>

using namespace dvp;

namespace {

Requests Built(const PlcVar &job)
{
    Requests requests;
    if (job.direction == 0)
        BuildReadRequest(job, requests, AsciiFraming());
    else
        BuildWriteRequest(job, requests, AsciiFraming());
    return requests;
}

PlcVar Job(int32_t areaType, int32_t address, int32_t count, int32_t direction = 0,
           int32_t station = 1)
{
    return support::WithDirection(
        support::WriteVar(areaType, address, count, QByteArray("\xD2\x04", 2), station), direction);
}

// The reason the check gives for each kind of reply to built frames (a one-register read of D0,
// a one-register write of D100), and the result code the host is given for it.
TEST(ReplyReasonAndCode, Table)
{
    const ReplyReason A = ReplyReason::Accepted;
    struct {
        const char *what;
        PlcVar job;
        const char *reply;
        int32_t length;  // -1: the reply's size
        ReplyReason reason;
        int32_t code;  // for clientKind 0 on the local path
        bool values;
    } cases[] = {
        {"read answered", Job(AreaD, 0, 1), ":0103021234B4\r\n", -1, A, 1, true},
        {"write echoed", Job(AreaD, 100, 1, 1), ":0106106404D2AF\r\n", -1, A, 1, false},
        {"broadcast write, nothing back", Job(AreaD, 100, 1, 1, 0), "", 0, A, 1, false},
        {"silence", Job(AreaD, 0, 1), "", 0, ReplyReason::NoReply, 41, false},
        {"cut short", Job(AreaD, 0, 1), ":0103021234B4\r", -1, ReplyReason::WrongLength, 71, false},
        {"a refusal, shorter than the answer", Job(AreaD, 0, 1), ":0183027A\r\n", -1,
         ReplyReason::Exception, 71, false},
        {"a refusal of a write", Job(AreaD, 100, 1, 1), ":01860277\r\n", -1, ReplyReason::Exception,
         71, false},
        {"another station's refusal", Job(AreaD, 0, 1), ":0283027B\r\n", -1,
         ReplyReason::WrongLength, 71, false},
        {"a refusal at the answer's length (a read of no element)", Job(AreaD, 0, 0),
         ":0183027A\r\n", -1, ReplyReason::Exception, 11, false},
        {"length past the reply", Job(AreaD, 0, 1), ":01", 15, ReplyReason::NotAFrame, 11, false},
        {"no colon", Job(AreaD, 0, 1), "?0103021234B4\r\n", -1, ReplyReason::NotAFrame, 11, false},
        {"wrong LRC", Job(AreaD, 0, 1), ":0103021234B5\r\n", -1, ReplyReason::BadChecksum, 11,
         false},
        {"another station", Job(AreaD, 0, 1), ":0203021234B3\r\n", -1, ReplyReason::WrongStation,
         11, false},
        {"another function", Job(AreaD, 0, 1), ":0104021234B3\r\n", -1, ReplyReason::WrongFunction,
         11, false},
        {"byte count 1 with 2 data bytes", Job(AreaD, 0, 1), ":0103011234B5\r\n", -1,
         ReplyReason::WrongByteCount, 11, false},
        {"write echo of another value", Job(AreaD, 100, 1, 1), ":0106106404D3AE\r\n", -1,
         ReplyReason::WrongEcho, 11, false},
        {"write echo with another function", Job(AreaD, 100, 1, 1), ":0110106404D2A5\r\n", -1,
         ReplyReason::WrongFunction, 11, false},
        {"a reply to a broadcast", Job(AreaD, 100, 1, 1, 0), ":0106106404D2AF\r\n", -1,
         ReplyReason::WrongLength, 71, false},
    };
    for (const auto &c : cases) {
        const Requests built = Built(c.job);
        ASSERT_EQ(built.size(), 1) << c.what;
        const QByteArray reply(c.reply);
        const int32_t length = c.length == -1 ? reply.size() : c.length;
        const ReplyVerdict v =
            CheckReply(reply, length, built.frames[0], built.messages[0], false, AsciiFraming());
        EXPECT_EQ(int(v.reason), int(c.reason)) << c.what;
        EXPECT_EQ(ResultCode(v, true, 0), c.code) << c.what;
        EXPECT_EQ(v.carriesValues, c.values) << c.what;
        if (v.reason == ReplyReason::Exception) {
            EXPECT_EQ(v.exceptionCode, 2) << c.what;
        }
        if (c.values) {
            EXPECT_EQ(v.message.toHex(), QByteArray("0103021234")) << c.what;
        }
    }
}

TEST(ResultCode, LocalRelayedAndRequesterSteps)
{
    struct {
        ReplyReason reason;
        bool lengthAsExpected;
        bool local;
        int32_t clientKind;
        int32_t code;
    } cases[] = {
        {ReplyReason::Accepted, true, true, 5, 1},
        {ReplyReason::Accepted, true, false, 5, 100},
        {ReplyReason::BadChecksum, true, true, 0, 11},
        {ReplyReason::WrongEcho, true, true, 11, 22},
        {ReplyReason::NoReply, false, true, 3, 44},
        {ReplyReason::WrongLength, false, true, 0, 71},
        {ReplyReason::WrongLength, false, false, 11, 182},
        {ReplyReason::Exception, false, false, 2, 173},
        {ReplyReason::Exception, true, true, 2, 13},
        {ReplyReason::NoReply, false, true, 12, 41},
        {ReplyReason::WrongStation, true, false, -1, 111},
    };
    for (const auto &c : cases) {
        ReplyVerdict v;
        v.reason = c.reason;
        v.lengthAsExpected = c.lengthAsExpected;
        EXPECT_EQ(ResultCode(v, c.local, c.clientKind), c.code)
            << int(c.reason) << " " << c.local << " " << c.clientKind;
    }
}

TEST(PickJobKind, WritesThenOneShotReadsThenTheReadList)
{
    struct {
        bool w, o, r;
        int32_t ws, os;
        int32_t kind;
    } cases[] = {
        {true, true, true, 0, 0, JobWrite},      {true, true, true, 4, 0, JobWrite},
        {true, true, true, 5, 0, JobOnceRead},   {true, true, true, 5, 5, JobRead},
        {false, true, false, 0, 4, JobOnceRead}, {true, false, false, 5, 0, JobNone},
        {false, false, true, 9, 9, JobRead},     {false, false, false, 0, 0, JobNone},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PickJobKind(c.w, c.o, c.r, c.ws, c.os), c.kind)
            << c.w << c.o << c.r << " " << c.ws << " " << c.os;
    }
}

}  // namespace
