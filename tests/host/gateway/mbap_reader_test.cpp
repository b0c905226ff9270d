/*
 * Feeds byte streams to an MbapReader and checks what comes out: whole requests in order, a wait
 * for more bytes, or a refusal that lasts. TakeAll drains the reader after a Feed, and the result
 * that stopped it tells which state the reader is in. MbapFrame, which builds the answers, is
 * checked on its own.
 */
#include "gateway/mbap_reader.h"

#include <QList>

#include <gtest/gtest.h>

namespace {

QByteArray Bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(char(v));
    return b;
}

// Read holding registers 0x1064, 2, unit 1, transaction 0x0102.
const QByteArray kRead = Bytes({0x01, 0x02, 0, 0, 0, 6, 1, 0x03, 0x10, 0x64, 0, 2});

// On return *last is never Request: the reader either waits for bytes or has given the stream up.
QList<MbapRequest> TakeAll(MbapReader &r, MbapReader::Next *last)
{
    QList<MbapRequest> out;
    MbapRequest req;
    QString why;
    while ((*last = r.Take(&req, &why)) == MbapReader::Next::Request)
        out.append(req);
    return out;
}

}  // namespace

TEST(MbapReader, RequestsSplitAnywhereOrRunTogetherComeOutWholeAndInOrder)
{
    QByteArray stream = kRead + kRead + kRead;
    stream[12] = char(0x07);  // the second one's transaction id
    stream[13] = char(0x08);
    // The stream is 36 bytes, so the cuts run from an empty first Feed to an empty second one. At
    // cut 20 the first request comes out at once, and 8 bytes must be kept until the rest arrives.
    for (int cut = 0; cut <= stream.size(); ++cut) {
        MbapReader r;
        MbapReader::Next last;
        r.Feed(stream.left(cut));
        QList<MbapRequest> got = TakeAll(r, &last);
        r.Feed(stream.mid(cut));
        got += TakeAll(r, &last);
        ASSERT_EQ(got.size(), 3) << "cut at " << cut;
        EXPECT_EQ(last, MbapReader::Next::NeedMore);
        EXPECT_EQ(got.at(0).transaction, 0x0102);
        EXPECT_EQ(got.at(1).transaction, 0x0708);
        EXPECT_EQ(got.at(2).unit, 1);
        EXPECT_EQ(got.at(2).pdu, kRead.mid(7));
        EXPECT_EQ(r.Held(), 0);
    }
}

TEST(MbapReader, AHeaderNoClientMeansEndsTheStreamForGood)
{
    struct Case {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"protocol id 1", Bytes({0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1})},
        {"length 255", Bytes({0, 1, 0, 0, 0, 255, 1, 3})},
        {"length 0x0106", Bytes({0, 1, 0, 0, 1, 6, 1, 3})},
        {"length 1 (a unit id, no function)", Bytes({0, 1, 0, 0, 0, 1, 1})},
        {"length 0", Bytes({0, 1, 0, 0, 0, 0})},
    };
    for (const Case &c : cases) {
        // The good request ahead of the bad header must still come out. With length 0 only six
        // bytes follow it, so the verdict cannot wait for a unit id.
        MbapReader r;
        r.Feed(kRead + c.bytes);
        MbapReader::Next last;
        EXPECT_EQ(TakeAll(r, &last).size(), 1) << c.what;
        EXPECT_EQ(last, MbapReader::Next::Malformed) << c.what;
        r.Feed(kRead);
        EXPECT_EQ(TakeAll(r, &last).size(), 0) << c.what;
        EXPECT_EQ(last, MbapReader::Next::Malformed) << c.what;
    }
}

TEST(MbapReader, TheLongestLengthIsTaken)
{
    // The length counts the unit id too: 1 + 253 = 254.
    QByteArray big = Bytes({0, 9, 0, 0, 0, 254, 1});
    big.append(QByteArray(253, char(0x10)));
    MbapReader r;
    r.Feed(big);
    MbapRequest req;
    QString why;
    ASSERT_EQ(r.Take(&req, &why), MbapReader::Next::Request);
    EXPECT_EQ(req.pdu.size(), 253);
}

TEST(MbapReader, AnAnswerFrameCarriesTheTransactionAndALengthOfUnitAndPdu)
{
    EXPECT_EQ(MbapFrame(0xABCD, 7, Bytes({0x83, 0x02})),
              Bytes({0xAB, 0xCD, 0, 0, 0, 3, 7, 0x83, 0x02}));
}
