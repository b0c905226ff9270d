#include "commands/poll_view.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

// stdout into a file while the view writes: what a reader of `poll --format csv` gets.
class Stdout {
public:
    Stdout()
    {
        file.open();
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        dup2(file.handle(), STDOUT_FILENO);
    }
    QByteArray Take()
    {
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        file.seek(0);
        return file.readAll();
    }

private:
    QTemporaryFile file;
    int saved = -1;
};

PolledValue Value(const char *name, const char *value, ValueStatus status)
{
    PolledValue v;
    v.station = 3;
    v.name = QString::fromUtf8(name);
    v.hasValue = *value != '\0';
    v.value = QString::fromUtf8(value);
    v.status = status;
    return v;
}

// A row's kept line is made again only when the row changed, and a cycle like the last one
// reuses the last cycle's lines: either slip shows as a stale or a garbled line here.
TEST(PollView, CsvRowsFollowEveryChangeFromCycleToCycle)
{
    const QDateTime clock =
        QDateTime(QDate(2027, 1, 5), QTime(8, 41, 7, 123), Qt::OffsetFromUTC, 3600);
    PollReport r;
    r.wallClock = clock;
    r.rows = {Value("D0", "5", ValueStatus::Ok), Value("Tank,A", "", ValueStatus::NoReplyYet),
              Value("D2", "-7", ValueStatus::Ok)};
    const struct {
        qint64 cycle;
        int row;  // changed before the cycle, -1: none
        const char *value;
        ValueStatus status;
        const char *lines;  // after "CYCLE,TIME,STAMP," of each row
    } cycles[] = {
        {10, -1, "", ValueStatus::Ok, "3,D0,5,ok|3,\"Tank,A\",,no-reply-yet|3,D2,-7,ok"},
        {11, -1, "", ValueStatus::Ok, "3,D0,5,ok|3,\"Tank,A\",,no-reply-yet|3,D2,-7,ok"},
        {12, 0, "6", ValueStatus::Ok, "3,D0,6,ok|3,\"Tank,A\",,no-reply-yet|3,D2,-7,ok"},
        {13, 1, "1.5", ValueStatus::Stale, "3,D0,6,ok|3,\"Tank,A\",1.5,stale|3,D2,-7,ok"},
        {14, 2, "-7", ValueStatus::Refused, "3,D0,6,ok|3,\"Tank,A\",1.5,stale|3,D2,-7,refused"},
        // The same text, made anew: the same line.
        {15, 0, "6", ValueStatus::Ok, "3,D0,6,ok|3,\"Tank,A\",1.5,stale|3,D2,-7,refused"},
        {1000, -1, "", ValueStatus::Ok, "3,D0,6,ok|3,\"Tank,A\",1.5,stale|3,D2,-7,refused"},
    };
    Stdout out;
    PollView view(Format::Csv, true, false);
    view.Header();
    QByteArray expected = "cycle,time_s,timestamp,station,address,value,status\n";
    for (const auto &c : cycles) {
        r.cycle = c.cycle;
        r.elapsedMs = c.cycle * 100;
        if (c.row >= 0) {
            r.rows[c.row].value = QString::fromUtf8(c.value);
            r.rows[c.row].hasValue = true;
            r.rows[c.row].status = c.status;
        }
        view.Offer(r);
        const QByteArray columns = QByteArray::number(c.cycle) + ','
                                   + QByteArray::number(c.cycle * 100 / 1000.0, 'f', 3)
                                   + ",2027-01-05T08:41:07.123+01:00,";
        for (const QByteArray &line : QByteArray(c.lines).split('|'))
            expected += columns + line + '\n';
    }
    EXPECT_EQ(out.Take().toStdString(), expected.toStdString());
}

}  // namespace
