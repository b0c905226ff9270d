// The rebuilt read list as the request/reply loop serves it.
#include "core/test_access.h"
#include "tests/support/ascii_frames.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace dvp;

namespace {

struct Def {
    int32_t area;
    int32_t station;
    int32_t address;
    int32_t count;
};

class Defs {
public:
    explicit Defs(const std::vector<Def> &defs)
    {
        for (const Def &d : defs) {
            auto v = std::make_unique<VarDef>();
            v->areaType = uint8_t(d.area);
            v->station = uint8_t(d.station);
            v->addressText = QString::number(d.address);
            v->count = d.count;
            list.append(v.get());
            owned.push_back(std::move(v));
        }
    }
    QList<VarDef *> list;

private:
    std::vector<std::unique_ptr<VarDef>> owned;
};

// A good read reply to `f`: its station and function, zero data of the length it expects, and
// the LRC computed on the tests' side.
QByteArray GoodReply(const SendFrame &f)
{
    std::vector<uint8_t> message = support::FrameMessage(f.request);
    message.resize(2);
    message.push_back(uint8_t(f.dataChars / 2));
    message.resize(message.size() + size_t(f.dataChars / 2), 0);
    return support::Frame(message);
}

class RebuildLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        info.maxPerRequest = 64;
        info.defaultStation = 1;
        info.retryLimit = 0;
        driver.SetComInfo(&info);
    }
    // Sends the next frame and answers it well; returns the request sent.
    std::string Serve()
    {
        SendFrame *f = driver.ComCommunication();
        if (!f)
            return "(nothing)";
        const std::string sent = f->request.toStdString();
        QByteArray reply = GoodReply(*f);
        const PlcVar *done = driver.DataCom(&reply, reply.size());
        EXPECT_TRUE(done && (done->resultCode == 1)) << sent;
        return sent;
    }
    ComInfo info{};
    Delta_DVP_Series driver;
};

struct LoopCase {
    const char *name;
    bool multi;
    std::vector<Def> defs;
    std::vector<std::string> frames;  // one read cycle, in order
};

// Request frames written out by hand from the Delta address map (D0 0x1000, D4096 0x9000,
// M0 0x0800, S0 0x0000; bit quantities in bits), LRC the two's complement of the byte sum.
const LoopCase kLoopCases[] = {
    {"overlapping D merge, a far one stays apart",
     false,
     {{AreaD, 0, 0, 10}, {AreaD, 0, 5, 10}, {AreaD, 0, 100, 4}},
     {":01031000000FDD\r\n", ":01031064000484\r\n"}},
    {"a gap is read too", false, {{AreaD, 0, 0, 10}, {AreaD, 0, 50, 10}}, {":01031000003CB0\r\n"}},
    {"bits merge into whole groups",
     false,
     {{AreaM, 0, 3, 5}, {AreaM, 0, 20, 4}},
     {":010108000018DE\r\n"}},
    {"a long S in two blocks",
     false,
     {{AreaS, 0, 0, 1000}},
     {":010100000200FC\r\n", ":0101020001E813\r\n"}},
    {"a long M off a group stays within 64 groups",
     false,
     {{AreaM, 0, 3, 1000}},
     {":010108000200F4\r\n", ":01010A0001F003\r\n"}},
    {"D across the seam: its own block, sent in two frames",
     false,
     {{AreaD, 0, 4000, 5}, {AreaD, 0, 4090, 10}},
     {":01031FA0000538\r\n", ":01031FFA0006DD\r\n", ":01039000000468\r\n"}},
    {"M's seam group after the plain one",
     false,
     {{AreaM, 0, 1000, 100}, {AreaM, 0, 1010, 4}},
     {":01010BF00008FB\r\n", ":01010BE80068A3\r\n"}},
    {"multi-station groups by area and station",
     true,
     {{AreaD, 1, 0, 10}, {AreaD, 2, 0, 10}, {AreaM, 1, 96, 16}, {AreaD, 1, 5, 10}},
     {":01031000000FDD\r\n", ":02031000000AE1\r\n", ":01010860001086\r\n"}},
};

TEST_F(RebuildLoop, BlocksAsTheLoopSendsThem)
{
    for (const LoopCase &c : kLoopCases) {
        SCOPED_TRACE(c.name);
        info.multiStation = c.multi ? 1 : 0;
        Defs defs(c.defs);
        driver.ReCreatReadVarList(&defs.list);
        std::vector<std::string> sent;
        for (size_t i = 0; i < c.frames.size(); ++i)
            sent.push_back(Serve());
        EXPECT_EQ(sent, c.frames);
        // The list went round: the cycle starts again.
        EXPECT_EQ(Serve(), c.frames.front());
    }
}

// A rebuild while a cyclic read is on the wire: the reply still completes the job that was
// served, but does not rotate the new list; a give-up prunes the served job's station.
TEST_F(RebuildLoop, ReadInFlightDuringARebuild)
{
    info.multiStation = 1;
    Defs before({{AreaD, 3, 0, 1}});
    Defs after({{AreaD, 5, 10, 1}, {AreaD, 5, 100, 1}});

    driver.ReCreatReadVarList(&before.list);
    SendFrame *f = driver.ComCommunication();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->request.toStdString(), ":030310000001E9\r\n");
    QByteArray reply = GoodReply(*f);
    driver.ReCreatReadVarList(&after.list);
    const PlcVar *done = driver.DataCom(&reply, reply.size());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->resultCode, 1);
    EXPECT_EQ(done->station, 3);
    EXPECT_EQ(done->address, 0);
    ASSERT_EQ(dvp::Access(driver).ReadList().size(), 2);
    EXPECT_EQ(dvp::Access(driver).ReadList().at(0).address, 10);  // the new head kept its turn
    EXPECT_EQ(Serve(), ":0503100A0001DD\r\n");
    EXPECT_EQ(Serve(), ":05031064000183\r\n");  // a read of the new list does rotate it

    // Given up after the rebuild: station 3's queued writes go, station 5's stay.
    driver.ReCreatReadVarList(&before.list);
    f = driver.ComCommunication();
    ASSERT_TRUE(f);
    driver.ReCreatReadVarList(&after.list);
    PlcVar w3, w5;
    w3.direction = w5.direction = 1;
    w3.areaType = w5.areaType = AreaD;
    w3.count = w5.count = 1;
    w3.data = w5.data = QByteArray(2, 0);
    w3.station = 3;
    w5.station = 5;
    driver.AddListWriteVar(&w3, 1);
    driver.AddListWriteVar(&w5, 1);
    done = driver.DataCom(nullptr, 0);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->resultCode, 41);  // no reply, retries used up
    EXPECT_EQ(done->station, 3);
    ASSERT_EQ(dvp::Access(driver).WriteList().size(), 1);
    EXPECT_EQ(dvp::Access(driver).WriteList().at(0).station, 5);
    EXPECT_EQ(dvp::Access(driver).ReadList().at(0).address, 10);
}

// The loop runs on its own thread while another rebuilds the list over and over. Every frame it
// sends belongs to one complete list: a list seen half built would show as an empty list
// (nothing to send) or a block not yet widened to its final size.
TEST_F(RebuildLoop, RebuildFromAnotherThreadNeverShowsAHalfBuiltList)
{
    std::vector<Def> many, bits;
    for (int i = 0; i < 200; ++i)
        many.push_back({AreaD, 0, i, 1});  // D0..D199, merged into 64 + 64 + 64 + 8
    for (int i = 0; i < 1000; ++i)
        bits.push_back({AreaM, 0, i, 1});  // M0..M999, merged into 512 + 488 bits
    Defs a(many), b(bits);
    const std::set<std::string> complete = {":010310000040AC\r\n", ":0103104000406C\r\n",
                                            ":0103108000402C\r\n", ":010310C0000824\r\n",
                                            ":010108000200F4\r\n", ":01010A0001E80B\r\n"};

    driver.ReCreatReadVarList(&a.list);
    std::atomic<bool> stop{false};
    std::vector<std::string> strays;
    int served = 0;
    std::thread loop([&] {
        while (!stop.load()) {
            SendFrame *f = driver.ComCommunication();
            const std::string sent = f ? f->request.toStdString() : "(nothing)";
            if (!complete.count(sent))
                strays.push_back(sent);
            if (!f)
                continue;
            QByteArray reply = GoodReply(*f);
            driver.DataCom(&reply, reply.size());
            ++served;
        }
    });
    for (int i = 0; i < 400; ++i)
        driver.ReCreatReadVarList(i % 2 ? &a.list : &b.list);
    stop = true;
    loop.join();
    EXPECT_TRUE(strays.empty()) << strays.size() << " frames, first " << strays.front();
    EXPECT_GT(served, 0);
}

}  // namespace
