#include "mqtt/redelivery.h"

#include <gtest/gtest.h>

namespace {

struct Step {
    const char *what;
    int connectSessionKept;  // -1: no connect before this message; 0/1: a connect first
    int packetId;
    const char *topic;
    const char *payload;
    bool again;
};

// One session's story, step by step: the first connection, the message, a reconnect that
// resumes the session and hands it again, then what must still pass.
TEST(Redeliveries, TellsTheBrokersRedeliveryFromNewMessages)
{
    const Step steps[] = {
        {"first connection", 0, 7, "plant/1/D100/set", "42", false},
        {"same id, topic, payload on the same connection: a new message", -1, 7, "plant/1/D100/set",
         "42", false},
        {"another id", -1, 8, "plant/1/D101/set", "5", false},
        {"resumed session: the one without its acknowledgement again", 1, 8, "plant/1/D101/set",
         "5", true},
        {"the same topic and value under a new id: a new write", -1, 9, "plant/1/D101/set", "5",
         false},
        {"same id, other payload", -1, 7, "plant/1/D100/set", "43", false},
        {"same id, other topic", -1, 7, "plant/1/D102/set", "42", false},
        {"a second resume hands it once more", 1, 8, "plant/1/D101/set", "5", true},
        {"a session the broker did not keep (a restarted broker) starts anew", 0, 8,
         "plant/1/D101/set", "5", false},
    };
    Redeliveries r;
    for (const Step &s : steps) {
        if (s.connectSessionKept >= 0)
            r.Connected(s.connectSessionKept == 1);
        EXPECT_EQ(r.Again(s.packetId, QString::fromUtf8(s.topic), QByteArray(s.payload)), s.again)
            << s.what;
    }
}

// The window is the broker's in-flight window: the receive maximum the bridge asks for.
TEST(Redeliveries, RemembersABoundedWindow)
{
    const QString t = QStringLiteral("t");
    Redeliveries r;
    r.Connected(false);
    const int n = Redeliveries::kRemembered + 10;
    for (int id = 1; id <= n; ++id)
        r.Again(id, t, QByteArray::number(id));
    r.Connected(true);
    // The newest kRemembered are known (a true answer remembers nothing new); the older not.
    const int first = n - Redeliveries::kRemembered + 1;
    EXPECT_TRUE(r.Again(n, t, QByteArray::number(n)));
    EXPECT_TRUE(r.Again(first, t, QByteArray::number(first)));
    EXPECT_FALSE(r.Again(first - 1, t, QByteArray::number(first - 1)));
    EXPECT_FALSE(r.Again(1, t, QByteArray::number(1)));
}

// A packet id the broker used again on the same connection holds its newer message when the
// older one leaves the window.
TEST(Redeliveries, AnIdTakenAgainOutlastsItsOlderMessage)
{
    const QString t = QStringLiteral("t");
    Redeliveries r;
    r.Connected(false);
    r.Again(1, t, QByteArray("old"));
    for (int id = 2; id <= Redeliveries::kRemembered; ++id)
        r.Again(id, t, QByteArray::number(id));
    r.Again(1, t, QByteArray("new"));  // the "old" one leaves the window here
    r.Connected(true);
    EXPECT_TRUE(r.Again(1, t, QByteArray("new")));
    EXPECT_FALSE(r.Again(1, t, QByteArray("old")));
}

}  // namespace
