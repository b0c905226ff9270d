#include "mqtt/value_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const qint64 kNow = 1800000000000;  // ms since the epoch

StoredValue V(const QString &topic, const QByteArray &payload, qint64 readMs = kNow)
{
    StoredValue v;
    v.topic = topic;
    v.payload = payload;
    v.readMs = readMs;
    return v;
}

QStringList Payloads(const QList<StoredValue> &list)
{
    QStringList out;
    for (const StoredValue &v : list)
        out << QString::fromUtf8(v.payload);
    return out;
}

// What was stored outlives the process (the store is reopened as after a kill), comes back in
// the order stored, byte for byte, and goes once sent; the message counter is kept beside it.
TEST(ValueStore, KeepsOrderAndBytesAcrossReopen)
{
    QTemporaryDir dir;
    const QString path = StoreFileFor(dir.filePath(QStringLiteral("state/deep")), "dvphost-a/b");
    EXPECT_TRUE(path.endsWith(QStringLiteral("bridge-dvphost-a%2Fb.sqlite"))) << path.toStdString();
    QString aside, error;
    {
        ValueStore s;
        ASSERT_TRUE(s.Open(path, StoreLimits(), &aside, &error)) << error.toStdString();
        ASSERT_TRUE(s.Append({V("p/1/D0", "1"), V("p/1/D0", QByteArray("2\0x", 3)),
                              V(QString::fromUtf8("p/1/水位"), "3")},
                             kNow, &error));
        ASSERT_TRUE(s.SetCounter(41, &error));
        // Not closed cleanly: the next open finds what was committed.
    }
    ValueStore s;
    ASSERT_TRUE(s.Open(path, StoreLimits(), &aside, &error)) << error.toStdString();
    EXPECT_TRUE(aside.isEmpty());
    EXPECT_EQ(s.Count(), 3);
    EXPECT_EQ(s.Counter(), 41);
    const QList<StoredValue> all = s.Oldest(10, kNow, &error);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all.at(1).payload, QByteArray("2\0x", 3));
    EXPECT_EQ(all.at(2).topic, QString::fromUtf8("p/1/水位"));
    EXPECT_LT(all.at(0).id, all.at(1).id);
    ASSERT_TRUE(s.RemoveThrough(all.at(1).id, &error));
    EXPECT_EQ(s.Count(), 1);
    EXPECT_EQ(s.Bytes(), QByteArray("p/1/水位").size() + 1);
    ASSERT_TRUE(s.Append({V("p/1/D0", "4")}, kNow, &error));
    EXPECT_EQ(Payloads(s.Oldest(10, kNow, &error)), QStringList({"3", "4"}));
    EXPECT_EQ(s.TakeDropped(), 0);
}

// Beyond its bounds the store drops the oldest first, and counts them.
TEST(ValueStore, DropsTheOldestBeyondItsBounds)
{
    struct Case {
        const char *what;
        qint64 maxBytes, maxAgeMs;
        QList<qint64> ages;  // per value, ms before now
        QStringList kept;
    };
    // Each value is 10 bytes: topic "p/1/D0" and a payload of 4.
    const Case cases[] = {
        {"within both", 100, 60000, {5, 4, 3, 2, 1}, {"v000", "v001", "v002", "v003", "v004"}},
        {"size: the newest that fit", 30, 60000, {5, 4, 3, 2, 1}, {"v002", "v003", "v004"}},
        {"size exactly met", 50, 60000, {5, 4, 3, 2, 1}, {"v000", "v001", "v002", "v003", "v004"}},
        {"age: read too long ago", 100, 60000, {90000, 70000, 50000, 1}, {"v002", "v003"}},
        {"both", 20, 60000, {90000, 3, 2, 1}, {"v002", "v003"}},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        ValueStore s;
        QString aside, error;
        StoreLimits limits;
        limits.maxBytes = c.maxBytes;
        limits.maxAgeMs = c.maxAgeMs;
        ASSERT_TRUE(s.Open(dir.filePath("s.sqlite"), limits, &aside, &error));
        // One at a time, as a bridge stores them while the broker is away.
        for (int i = 0; i < c.ages.size(); ++i)
            ASSERT_TRUE(s.Append(
                {V("p/1/D0", QStringLiteral("v%1").arg(i, 3, 10, QLatin1Char('0')).toUtf8(),
                   kNow - c.ages.at(i))},
                kNow, &error));
        EXPECT_EQ(Payloads(s.Oldest(100, kNow, &error)), c.kept) << c.what;
        EXPECT_EQ(s.TakeDropped(), c.ages.size() - c.kept.size()) << c.what;
        EXPECT_EQ(s.Count(), c.kept.size()) << c.what;
    }
    // Age is looked at again when sending: what grew old meanwhile is not sent.
    QTemporaryDir dir;
    ValueStore s;
    QString aside, error;
    StoreLimits limits;
    limits.maxAgeMs = 1000;
    ASSERT_TRUE(s.Open(dir.filePath("s.sqlite"), limits, &aside, &error));
    ASSERT_TRUE(s.Append({V("t", "old", kNow), V("t", "new", kNow + 1500)}, kNow + 1500, &error));
    EXPECT_EQ(Payloads(s.Oldest(10, kNow + 2200, &error)), QStringList({"new"}));
    EXPECT_EQ(s.TakeDropped(), 1);
}

// Values on their way to the broker are no longer waiting: the bound is for those after them,
// and a value sent is never counted as dropped.
TEST(ValueStore, BoundsHoldForWhatIsNotOnItsWay)
{
    QTemporaryDir dir;
    ValueStore s;
    QString aside, error;
    StoreLimits limits;
    limits.maxBytes = 20;  // two values of 10 bytes
    ASSERT_TRUE(s.Open(dir.filePath("s.sqlite"), limits, &aside, &error));
    ASSERT_TRUE(s.Append({V("p/1/D0", "v000"), V("p/1/D0", "v001")}, kNow, &error));
    const QList<StoredValue> batch = s.Oldest(10, kNow, &error);
    ASSERT_EQ(batch.size(), 2);
    ASSERT_TRUE(s.SetSending(batch.last().id, &error));
    for (const char *p : {"v002", "v003", "v004"})
        ASSERT_TRUE(s.Append({V("p/1/D0", p)}, kNow, &error));
    EXPECT_EQ(s.TakeDropped(), 1);
    EXPECT_EQ(Payloads(s.Oldest(10, kNow, &error)), QStringList({"v000", "v001", "v003", "v004"}));
    ASSERT_TRUE(s.RemoveThrough(batch.last().id, &error));
    EXPECT_EQ(Payloads(s.Oldest(10, kNow, &error)), QStringList({"v003", "v004"}));
    EXPECT_EQ(s.Bytes(), 20);
    // Sent and acknowledged: the bound covers everything again.
    ASSERT_TRUE(s.Append({V("p/1/D0", "v005")}, kNow, &error));
    EXPECT_EQ(Payloads(s.Oldest(10, kNow, &error)), QStringList({"v004", "v005"}));
}

// A file that is no store is set aside under a name of its own and a new store begun; nothing of
// it is overwritten.
TEST(ValueStore, SetsACorruptFileAside)
{
    struct Case {
        const char *what;
        QByteArray content;
        qint64 damageAt;  // -1: the content as it is; else a store of values, damaged there
    };
    const Case cases[] = {
        {"not a database", QByteArray("name,address\nLevel,D100\n"), -1},
        {"a database whose pages are garbage", QByteArray(), 4096},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("s.sqlite");
        QByteArray content = c.content;
        if (c.damageAt >= 0) {
            {
                ValueStore s;
                QString aside, error;
                ASSERT_TRUE(s.Open(path, StoreLimits(), &aside, &error));
                QList<StoredValue> many;
                for (int i = 0; i < 2000; ++i)
                    many << V("p/1/D0", QByteArray(40, 'x'));
                ASSERT_TRUE(s.Append(many, kNow, &error));
            }
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            content = f.readAll();
            ASSERT_GT(content.size(), c.damageAt + 8192);
            content.replace(int(c.damageAt), 8192, QByteArray(8192, '\x5a'));
            f.seek(0);
            f.write(content);
            f.close();
            // The write-ahead log was folded in when the store closed.
            ASSERT_FALSE(QFile::exists(path + "-wal") && QFile(path + "-wal").size() > 0) << c.what;
        } else {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        ValueStore s;
        QString aside, error;
        ASSERT_TRUE(s.Open(path, StoreLimits(), &aside, &error)) << c.what << error.toStdString();
        EXPECT_FALSE(aside.isEmpty()) << c.what;
        EXPECT_TRUE(aside.startsWith(path + ".corrupt-")) << aside.toStdString();
        QFile kept(aside);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << c.what;
        EXPECT_EQ(kept.readAll(), content) << c.what;
        EXPECT_EQ(s.Count(), 0) << c.what;
        EXPECT_TRUE(s.Append({V("t", "1")}, kNow, &error)) << c.what;
    }
}

// A store that cannot be written is one reason, and the store is off.
TEST(ValueStore, UnwritableIsOneReason)
{
    QTemporaryDir dir;
    // A file where the directory should be: no permission needed to show it.
    QFile blocker(dir.filePath("state"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ValueStore s;
    QString aside, error;
    EXPECT_FALSE(s.Open(dir.filePath("state/s.sqlite"), StoreLimits(), &aside, &error));
    EXPECT_TRUE(error.contains("cannot create the directory")) << error.toStdString();
    EXPECT_FALSE(s.Usable());
    EXPECT_FALSE(s.Append({V("t", "1")}, kNow, &error));

    // Not a file: nothing opened (a FIFO would block the open), nothing set aside.
    const QString fifo = dir.filePath("fifo.sqlite");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir().mkpath(dir.filePath("dir.sqlite"));
    for (const QString &path : {fifo, dir.filePath("dir.sqlite")}) {
        error.clear();
        EXPECT_FALSE(s.Open(path, StoreLimits(), &aside, &error)) << path.toStdString();
        EXPECT_TRUE(error.endsWith("not a regular file")) << error.toStdString();
        EXPECT_TRUE(aside.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(path));
    }
}

TEST(ValueStore, ReadOnlyDirectoryIsOneReason)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes past permissions";
    QTemporaryDir dir;
    ValueStore s;
    QString aside, error;
    QDir().mkpath(dir.filePath("ro"));
    QFile::setPermissions(dir.filePath("ro"), QFile::ReadOwner | QFile::ExeOwner);
    error.clear();
    EXPECT_FALSE(s.Open(dir.filePath("ro/s.sqlite"), StoreLimits(), &aside, &error));
    EXPECT_FALSE(error.isEmpty());
    QFile::setPermissions(dir.filePath("ro"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace
