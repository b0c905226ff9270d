/*
 * Builds a timestamp from three parts: the date and zone, cut out of Qt's text and kept, and the
 * time of day, worked out from the milliseconds.
 */
#include "iso_stamp.h"

namespace {

const qint64 kDayMs = 86400000;

QString QtText(const QDateTime &t)
{
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// "08:41:07.123"
void AppendTimeOfDay(QString &out, int ms)
{
    const int parts[] = {ms / 3600000, ms / 60000 % 60, ms / 1000 % 60};
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            out += QLatin1Char(':');
        out += QLatin1Char(char('0' + parts[i] / 10));
        out += QLatin1Char(char('0' + parts[i] % 10));
    }
    out += QLatin1Char('.');
    out += QLatin1Char(char('0' + ms % 1000 / 100));
    out += QLatin1Char(char('0' + ms % 100 / 10));
    out += QLatin1Char(char('0' + ms % 10));
}

}  // namespace

QString IsoStamp::Text(const QDateTime &t)
{
    if (!t.isValid())
        return QtText(t);
    const int tOffset = t.offsetFromUtc();
    const qint64 local = t.toMSecsSinceEpoch() + qint64(tOffset) * 1000;
    // Rounds down, not towards zero, so that times before 1970 keep ms within 0 to 86399999: local
    // -1 gives day -1 and ms 86399999, that is 23:59:59.999.
    const qint64 tDay = local >= 0 ? local / kDayMs : (local - kDayMs + 1) / kDayMs;
    const int ms = int(local - tDay * kDayMs);
    if (!made || tDay != day || tOffset != offset) {
        // Qt's own text, taken apart around the time of day; used as it is when that fails.
        const QString text = QtText(t);
        const int at = text.indexOf(QLatin1Char('T')) + 1;
        QString time;
        AppendTimeOfDay(time, ms);
        // The pieces are kept only if Qt's text holds the same time right after the T; otherwise
        // made stays false and the next call asks Qt again.
        made = at > 0 && text.midRef(at, time.size()) == time;
        if (!made)
            return text;
        date = text.left(at);
        zone = text.mid(at + time.size());
        day = tDay;
        offset = tOffset;
    }
    QString text;
    text.reserve(date.size() + 12 + zone.size());
    text += date;
    AppendTimeOfDay(text, ms);
    text += zone;
    return text;
}
