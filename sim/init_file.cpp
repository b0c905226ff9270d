/*
 * Parses initial device values from text and stores them straight into the memory of the chosen
 * stations. Each line either switches the target stations or sets one element, whose number and
 * value are parsed first and then checked against the device for each target in turn. Work stops
 * at the first bad line, and values set by the lines before it stay in the model. The file variant
 * reads the text, runs the same parser and puts the path in front of its errors.
 */
#include "init_file.h"

#include "text_file.h"

#include <QRegularExpression>
#include <QStringList>

namespace dvpsim {

namespace {

bool ParseValue(const QString &text, qint64 *out)
{
    bool ok = false;
    qint64 v;
    // The prefix must come first, so "-0x10" is parsed as decimal and fails. Values beyond 64 bits
    // fail too, and *out is then left alone.
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = text.mid(2).toLongLong(&ok, 16);
    else
        v = text.toLongLong(&ok, 10);
    if (ok)
        *out = v;
    return ok;
}

// The last element's name, as dvphost says it: X377, CV255, D9999.
QString LastElement(const QString &name, Device dev)
{
    const int last = DeviceSize(dev) - 1;
    if (dev == Device::X || dev == Device::Y)
        return name + QString::number(last, 8);
    // CV names run on through the 32-bit counters, so the last one is 255 and not the end of
    // CWord.
    return name + QString::number(dev == Device::CWord ? 255 : last);
}

// Sets one element. *atValue tells whether a refusal is of the value (else of the address).
bool ApplyItem(StationMemory &mem, const QString &name, const QString &written, int number,
               qint64 value, QString *why, bool *atValue)
{
    auto outside = [&](Device dev) {
        *why =
            QStringLiteral("%1: no such element (last is %2)").arg(written, LastElement(name, dev));
        *atValue = false;
        return false;
    };
    *atValue = true;
    auto setBit = [&](Device dev) {
        // The element is checked before the value, so a line wrong in both is reported at its
        // name.
        if (number < 0 || number >= DeviceSize(dev))
            return outside(dev);
        if (value != 0 && value != 1) {
            *why = QStringLiteral("a bit takes 0 or 1");
            return false;
        }
        mem.setBit(dev, number, value == 1);
        return true;
    };
    auto setWord = [&](Device dev, int index) {
        if (index < 0 || index >= DeviceSize(dev))
            return outside(dev);
        // Accepts both the signed and the unsigned spelling of a word: -1 and 65535 both store
        // FFFF.
        if (value < -32768 || value > 65535) {
            *why = QStringLiteral("%1 does not fit in 16 bits").arg(value);
            return false;
        }
        mem.setWord(dev, index, quint16(value & 0xFFFF));
        return true;
    };
    // The names dvphost takes: T and C are contacts, TV and CV values (CV200 up 32-bit).
    if (name == QLatin1String("X"))
        return setBit(Device::X);
    if (name == QLatin1String("Y"))
        return setBit(Device::Y);
    if (name == QLatin1String("M"))
        return setBit(Device::M);
    if (name == QLatin1String("S"))
        return setBit(Device::S);
    if (name == QLatin1String("T"))
        return setBit(Device::TBit);
    if (name == QLatin1String("C"))
        return setBit(Device::CBit);
    if (name == QLatin1String("TV"))
        return setWord(Device::TWord, number);
    if (name == QLatin1String("D"))
        return setWord(Device::D, number);
    if (name == QLatin1String("CV")) {
        // One name covers two stores: numbers below 200 are 16-bit words, 200 to 255 are 32-bit
        // counters.
        if (number < 200)
            return setWord(Device::CWord, number);
        if (number > 255)
            return outside(Device::CWord);
        if (value < -2147483648LL || value > 4294967295LL) {
            *why = QStringLiteral("%1 does not fit in 32 bits").arg(value);
            return false;
        }
        // The 32-bit store starts at CV200, so CV235 is index 35; a negative value is kept as
        // two's complement.
        mem.cDword[number - 200] = quint32(value & 0xFFFFFFFFLL);
        return true;
    }
    *why = QStringLiteral("unknown device '%1' (X, Y, M, S, T, C, TV, CV, D)").arg(name);
    *atValue = false;
    return false;
}

}  // namespace

bool ApplyInitText(PlcModel &model, const QString &text, QString *error)
{
    static const QRegularExpression kItem(QStringLiteral("^([A-Za-z]+)([0-9]+)\\s*=\\s*(\\S+)$"));
    static const QRegularExpression kStation(QStringLiteral("^station\\s+([0-9]+)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    // CRLF has to come first in the pattern, or it would count as two line ends and shift the line
    // numbers in errors.
    static const QRegularExpression kLineEnd(QStringLiteral("\r\n|\r|\n"));
    QList<int> targets = model.stations();
    const QStringList lines = text.split(kLineEnd);
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        const int hash = line.indexOf('#');
        if (hash >= 0)
            line.truncate(hash);
        // Trimming moves the text left, so the blanks removed are counted to give columns of the
        // line as written: in "  D5=x" the value is at 2 + 3 + 1 = 6.
        int lead = 0;
        while (lead < line.size() && line.at(lead).isSpace())
            ++lead;
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // Errors read LINE:COLUMN, the column of the part at fault.
        auto fail = [&](int at, const QString &why) {
            *error = QStringLiteral("%1:%2: %3").arg(i + 1).arg(lead + at + 1).arg(why);
            return false;
        };
        QRegularExpressionMatch m = kStation.match(line);
        if (m.hasMatch()) {
            bool ok = false;
            const int st = m.captured(1).toInt(&ok);
            // A number too large for int fails the conversion and gets the same message as an
            // unknown station.
            if (!ok || !model.hasStation(st))
                return fail(m.capturedStart(1),
                            QStringLiteral("station %1 is not simulated (see --stations)")
                                .arg(m.captured(1)));
            // Replaces the whole list, so the choice holds until the next station line; there is
            // no way back to all stations.
            targets = QList<int>() << st;
            continue;
        }
        m = kItem.match(line);
        if (!m.hasMatch())
            return fail(0, QStringLiteral("expected NAME=VALUE (e.g. D100=1234) or 'station N'"));
        // Names are matched in upper case, so "d100=5" works, while written keeps the user's
        // spelling for messages.
        const QString name = m.captured(1).toUpper();
        const QString written = m.captured(1) + m.captured(2);
        const bool octal = name == QLatin1String("X") || name == QLatin1String("Y");
        bool ok = false;
        // X17 is element 15, and X8 fails because 8 is no octal digit.
        const int number = m.captured(2).toInt(&ok, octal ? 8 : 10);
        if (!ok)
            return fail(
                0,
                octal
                    ? QStringLiteral("%1: X and Y are numbered in octal (digits 0-7)").arg(written)
                    : QStringLiteral("%1: bad number").arg(written));
        qint64 value = 0;
        if (!ParseValue(m.captured(3), &value))
            return fail(m.capturedStart(3),
                        QStringLiteral("'%1' is not a number").arg(m.captured(3)));
        // With no station modelled the loop does not run, so the line is parsed but its element
        // and range go unchecked.
        for (int st : targets) {
            QString why;
            bool atValue = false;
            // The column points at the value when that was refused, otherwise at the start of the
            // item.
            if (!ApplyItem(*model.station(st), name, written, number, value, &why, &atValue))
                return fail(atValue ? m.capturedStart(3) : 0, why);
        }
    }
    return true;
}

bool ApplyInitFile(PlcModel &model, const QString &path, QString *error)
{
    QString text, why;
    if (!ReadTextFile(path, &text, error))
        return false;
    // The parser's message already starts with line and column, so only the path is added; a read
    // error above is passed on as it came.
    if (!ApplyInitText(model, text, &why)) {
        *error = path + QLatin1Char(':') + why;
        return false;
    }
    return true;
}

}  // namespace dvpsim
