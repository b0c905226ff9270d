// The Prometheus text /metrics answers with: escaping of other people's text, numbers as
// Prometheus reads them, histograms cumulative up to +Inf, one HELP and TYPE per family with its
// samples together, and the stations' answering state.
#include "metrics/front_end_figures.h"
#include "metrics/line_metrics.h"
#include "metrics/metrics_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Splits at every newline and drops the one empty piece left after a final newline, so expected
// lists name only real lines. A second newline at the end, or a blank line in the middle, still
// shows up as an empty entry and fails the comparison.
QList<QByteArray> Lines(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

TEST(MetricsText, LabelValuesAndHelpAreEscaped)
{
    struct Case {
        QString value;
        QByteArray written;
    } cases[] = {
        {QStringLiteral("no reply"), "no reply"},
        {QStringLiteral("a\"b"), "a\\\"b"},
        {QStringLiteral("back\\slash"), "back\\\\slash"},
        {QStringLiteral("two\nlines"), "two\\nlines"},
        {QStringLiteral("\\\"\n"), "\\\\\\\"\\n"},
        {QString::fromUtf8("Dämpfer"), "D\xc3\xa4mpfer"},  // UTF-8 as it is
        {QString(), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EscapeLabelValue(c.value), c.written) << qPrintable(c.value);

    MetricsText t;
    // Help text and label values follow different rules. Backslash and newline are escaped in
    // both, but a quote stays bare in the help, which is not quoted, and is escaped in the label,
    // where it would end the value. The closing brace inside the label needs no escape because it
    // stands within quotes.
    t.Family("x_total", "counter", QStringLiteral("one\\two\nthree \"q\""));
    t.Sample("x_total", {qMakePair(QByteArray("reason"), QStringLiteral("say \"}\"\n"))}, 3);
    EXPECT_EQ(Lines(t.Text()), (QList<QByteArray>{"# HELP x_total one\\\\two\\nthree \"q\"",
                                                  "# TYPE x_total counter",
                                                  "x_total{reason=\"say \\\"}\\\"\\n\"} 3"}));
}

TEST(MetricsText, NumbersReadBackAsWritten)
{
    struct Case {
        double v;
        QByteArray written;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {0.0025, "0.0025"},
        {12345678901234.0, "12345678901234"},
        {-0.5, "-0.5"},
        {1e-7, "1e-07"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    // The written text is compared, not a number parsed back from it, since NaN is unequal even to
    // itself. The table also pins the form: fourteen digits come out in full, while 1e-7 takes an
    // exponent of two digits.
    for (const Case &c : cases)
        EXPECT_EQ(MetricNumber(c.v), c.written) << c.v;
}

TEST(MetricsText, HistogramBucketsAreCumulativeUpToInf)
{
    MetricsText t;
    t.Family("h_seconds", "histogram", QStringLiteral("h"));
    // Counts as read from bins that moved between reads: never fewer at a higher bound, never
    // more than the count.
    t.Histogram("h_seconds", {qMakePair(QByteArray("station"), QStringLiteral("2"))},
                {0.01, 0.1, 1, 10}, {2, 1, 5, 3}, 1.5, 4);
    // The counts passed in are already cumulative, one per bound, followed by the sum 1.5 and the
    // count 4. Going up the bounds, 2 stays, 1 is raised to the 2 before it, 5 is cut to the count
    // 4, and 3 is raised to that 4. The +Inf bucket is the count itself, so the two always agree.
    EXPECT_EQ(Lines(t.Text()), (QList<QByteArray>{
                                   "# HELP h_seconds h",
                                   "# TYPE h_seconds histogram",
                                   "h_seconds_bucket{station=\"2\",le=\"0.01\"} 2",
                                   "h_seconds_bucket{station=\"2\",le=\"0.1\"} 2",
                                   "h_seconds_bucket{station=\"2\",le=\"1\"} 4",
                                   "h_seconds_bucket{station=\"2\",le=\"10\"} 4",
                                   "h_seconds_bucket{station=\"2\",le=\"+Inf\"} 4",
                                   "h_seconds_sum{station=\"2\"} 1.5",
                                   "h_seconds_count{station=\"2\"} 4",
                               }));
}

TEST(MetricsText, StationResponseTimesInSeconds)
{
    LineFigures f;
    TrafficCounts &c = f.stats.stations[3];
    // Times go in as milliseconds and come out as seconds. 0.4 falls under 0.001, 4.0 and 4.2
    // under 0.005, 60 under 0.1 and 3000 under 5. 20000 lies beyond the last bound of 10 s and is
    // counted only in +Inf, hence 5 there and 6 in total. The sum is 23068.6 ms, written as
    // 23.0686.
    for (const double ms : {0.4, 4.0, 4.2, 60.0, 3000.0, 20000.0})
        c.responseMs.Add(ms);
    c.giveUpReasons[QStringLiteral("exception 02 (\"illegal address\")")] = 2;
    // Station 4 has an answering state but no traffic counts here; it must still get its
    // dvphost_station_up line, with 0.
    f.answering[3] = true;
    f.answering[4] = false;
    const QByteArray text = LineMetricsText(f);
    const QList<QByteArray> lines = Lines(text);
    QList<QByteArray> buckets;
    // The HELP and TYPE lines of the family start with '#', so the prefix test leaves only
    // samples. Cutting the prefix off keeps the expected table short and still in the order
    // written.
    for (const QByteArray &l : lines) {
        if (l.startsWith("dvphost_station_response_seconds"))
            buckets.append(l.mid(int(strlen("dvphost_station_response_seconds"))));
    }
    const QList<QByteArray> expected = {
        "_bucket{station=\"3\",le=\"0.001\"} 1", "_bucket{station=\"3\",le=\"0.0025\"} 1",
        "_bucket{station=\"3\",le=\"0.005\"} 3", "_bucket{station=\"3\",le=\"0.01\"} 3",
        "_bucket{station=\"3\",le=\"0.025\"} 3", "_bucket{station=\"3\",le=\"0.05\"} 3",
        "_bucket{station=\"3\",le=\"0.1\"} 4",   "_bucket{station=\"3\",le=\"0.25\"} 4",
        "_bucket{station=\"3\",le=\"0.5\"} 4",   "_bucket{station=\"3\",le=\"1\"} 4",
        "_bucket{station=\"3\",le=\"2.5\"} 4",   "_bucket{station=\"3\",le=\"5\"} 5",
        "_bucket{station=\"3\",le=\"10\"} 5",    "_bucket{station=\"3\",le=\"+Inf\"} 6",
        "_sum{station=\"3\"} 23.0686",           "_count{station=\"3\"} 6",
    };
    EXPECT_EQ(buckets, expected);
    EXPECT_TRUE(lines.contains("dvphost_station_give_ups_total{station=\"3\",reason=\"exception "
                               "02 (\\\"illegal address\\\")\"} 2"));
    EXPECT_TRUE(lines.contains("dvphost_station_up{station=\"3\"} 1"));
    EXPECT_TRUE(lines.contains("dvphost_station_up{station=\"4\"} 0"));
    // No line speed known: no busy time rather than a made-up one.
    EXPECT_FALSE(text.contains("dvphost_bus_"));
    // 9600 baud at 10 bits a character is 960 characters a second, so 2880 characters are 3 s of
    // busy line. Over 12 s elapsed that is a ratio of 0.25.
    f.baud = 9600;
    f.bitsPerChar = 10;
    f.stats.charsOnWire = 960 * 3;  // 3 s of the line at 9600 baud, 10 bits per character
    // The 64-bit cast has to come before the multiplication: 12 times 1000000000 does not fit a
    // 32-bit int.
    f.stats.elapsedNs = qint64(12) * 1000000000;
    const QList<QByteArray> busy = Lines(LineMetricsText(f));
    EXPECT_TRUE(busy.contains("dvphost_bus_busy_seconds_total 3"));
    EXPECT_TRUE(busy.contains("dvphost_bus_utilisation_ratio 0.25"));
}

TEST(MetricsText, EveryFamilyOnceWithItsSamplesTogether)
{
    // The family b is asked for first and again after a, with another label value, so that writing
    // in order of registration would split its samples. The text must instead give a whole and
    // then b whole, under one HELP and TYPE each.
    FrontEndFigure &b = FrontEndFigure::Counter("dvphost_test_b_total", "b", "side", "left");
    FrontEndFigure &a = FrontEndFigure::Gauge("dvphost_test_a", "a");
    FrontEndFigure &b2 = FrontEndFigure::Counter("dvphost_test_b_total", "b", "side", "right");
    // Asking again with the same name and label gives the same object, so separate places in a
    // program can add to one figure.
    EXPECT_EQ(&FrontEndFigure::Counter("dvphost_test_b_total", "b", "side", "left"), &b);
    b.Add(2);
    b2.Add();
    a.Set(5);
    a.Add(-1);
    MetricsText t;
    WriteFrontEndFigures(&t);
    QList<QByteArray> ours;
    // Only names of this test are kept, so other figures in the same text cannot disturb the
    // comparison.
    for (const QByteArray &l : Lines(t.Text())) {
        if (l.contains("dvphost_test_"))
            ours.append(l);
    }
    EXPECT_EQ(ours, (QList<QByteArray>{"# HELP dvphost_test_a a", "# TYPE dvphost_test_a gauge",
                                       "dvphost_test_a 4", "# HELP dvphost_test_b_total b",
                                       "# TYPE dvphost_test_b_total counter",
                                       "dvphost_test_b_total{side=\"left\"} 2",
                                       "dvphost_test_b_total{side=\"right\"} 1"}));
}

TEST(StationAnswers, AnswerOrSilenceOfTheLastFinishedRequest)
{
    // The steps run in order against one StationAnswers. Station 2 goes silent with 41 and stays
    // false, because the later 0 finishes nothing. Station 4 is silent and then refuses with 3,
    // which is still an answer, so it ends true. Stations 3 and 0 must be absent from the map
    // rather than false.
    struct Step {
        int32_t station;
        int code;
    } steps[] = {
        {1, 1},                    // good
        {2, 41},                   // no reply, retries used up
        {3, 0},                    // a retry finishes nothing
        {2, 0},  {4, 41}, {4, 3},  // answered, with an exception
        {0, 41},                   // a broadcast is never answered
    };
    StationAnswers answers;
    for (const Step &s : steps) {
        PlcVar job;
        job.station = s.station;
        answers.OnRetired(job, s.code, TryReport());
    }
    EXPECT_EQ(answers.Answering(), (QMap<int, bool>{{1, true}, {2, false}, {4, true}}));
}

}  // namespace
