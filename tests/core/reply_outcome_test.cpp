// The classification of a reply and the scheduler's pick, without a driver.
#include "core/delta_dvp_series.h"
#include "core/reply_outcome.h"
#include "core/scheduler.h"
#include "protocol/read_request.h"
#include "protocol/write_request.h"
#include "tests/support/plc_var.h"

#include <gtest/gtest.h>

using namespace dvp;

namespace {

SendFrame Built(const PlcVar &job)
{
    QList<SendFrame> frames;
    if (job.direction == 0)
        BuildReadRequest(job, frames);
    else
        BuildWriteRequest(job, frames);
    return frames.value(0);
}

PlcVar Job(int32_t areaType, int32_t address, int32_t count, int32_t direction = 0,
           int32_t station = 1)
{
    return support::WithDirection(
        support::WriteVar(areaType, address, count, QByteArray("\xD2\x04", 2), station), direction);
}

TEST(ClassifyReply, Table)
{
    struct {
        const char *what;
        PlcVar job;
        const char *reply;
        int32_t length;  // -1: the reply's size
        Outcome outcome;
        bool values;
    } cases[] = {
        {"read answered", Job(AreaD, 0, 1), ":0103021234B4\r\n", -1, Outcome::Good, true},
        {"write echoed", Job(AreaD, 100, 1, 1), ":0106106404D2AF\r\n", -1, Outcome::Good, false},
        {"broadcast write, nothing back", Job(AreaD, 100, 1, 1, 0), "", 0, Outcome::Good, false},
        {"silence", Job(AreaD, 0, 1), "", 0, Outcome::NoReply, false},
        {"cut short", Job(AreaD, 0, 1), ":0103021234B4\r", -1, Outcome::WrongLength, false},
        {"length past the reply", Job(AreaD, 0, 1), ":01", 15, Outcome::CheckFailed, false},
        {"wrong LRC", Job(AreaD, 0, 1), ":0103021234B5\r\n", -1, Outcome::CheckFailed, false},
        {"another station", Job(AreaD, 0, 1), ":0203021234B3\r\n", -1, Outcome::CheckFailed, false},
        {"a reply to a broadcast", Job(AreaD, 100, 1, 1, 0), ":0106106404D2AF\r\n", -1,
         Outcome::WrongLength, false},
    };
    for (const auto &c : cases) {
        const SendFrame frame = Built(c.job);
        const QByteArray reply(c.reply);
        const int32_t length = c.length == -1 ? reply.size() : c.length;
        const ReplyClass r = ClassifyReply(reply, length, frame, false);
        EXPECT_EQ(r.outcome, c.outcome) << c.what;
        EXPECT_EQ(r.carriesValues, c.values) << c.what;
        if (c.values) {
            EXPECT_EQ(r.message.toHex(), QByteArray("0103021234")) << c.what;
        }
    }
}

TEST(ResultCode, LocalRelayedAndRequesterSteps)
{
    struct {
        Outcome outcome;
        bool local;
        int32_t clientKind;
        int32_t code;
    } cases[] = {
        {Outcome::Good, true, 5, 1},
        {Outcome::Good, false, 5, 100},
        {Outcome::CheckFailed, true, 0, 11},
        {Outcome::CheckFailed, true, 11, 22},
        {Outcome::NoReply, true, 3, 44},
        {Outcome::WrongLength, true, 0, 71},
        {Outcome::WrongLength, false, 11, 182},
        {Outcome::NoReply, true, 12, 41},
        {Outcome::CheckFailed, false, -1, 111},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ResultCode(c.outcome, c.local, c.clientKind), c.code)
            << int(c.outcome) << " " << c.local << " " << c.clientKind;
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
