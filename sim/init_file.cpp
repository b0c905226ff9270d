#include "init_file.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace dvpsim {

namespace {

bool ParseValue(const QString &text, qint64 *out)
{
    bool ok = false;
    qint64 v;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = text.mid(2).toLongLong(&ok, 16);
    else
        v = text.toLongLong(&ok, 10);
    if (ok)
        *out = v;
    return ok;
}

bool ApplyItem(StationMemory &mem, const QString &name, int number, qint64 value, QString *why)
{
    auto setBit = [&](Device dev) {
        if (number < 0 || number >= DeviceSize(dev)) {
            *why = QStringLiteral("%1%2 is outside the device").arg(name).arg(number);
            return false;
        }
        if (value != 0 && value != 1) {
            *why = QStringLiteral("a bit takes 0 or 1");
            return false;
        }
        mem.setBit(dev, number, value == 1);
        return true;
    };
    auto setWord = [&](Device dev, int index) {
        if (index < 0 || index >= DeviceSize(dev)) {
            *why = QStringLiteral("%1%2 is outside the device").arg(name).arg(number);
            return false;
        }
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
        if (number < 200)
            return setWord(Device::CWord, number);
        if (number > 255) {
            *why = QStringLiteral("CV%1 is outside the device").arg(number);
            return false;
        }
        if (value < -2147483648LL || value > 4294967295LL) {
            *why = QStringLiteral("%1 does not fit in 32 bits").arg(value);
            return false;
        }
        mem.cDword[number - 200] = quint32(value & 0xFFFFFFFFLL);
        return true;
    }
    *why = QStringLiteral("unknown device '%1' (X, Y, M, S, T, C, TV, CV, D)").arg(name);
    return false;
}

}  // namespace

bool ApplyInitText(PlcModel &model, const QString &text, QString *error)
{
    static const QRegularExpression kItem(QStringLiteral("^([A-Za-z]+)([0-9]+)\\s*=\\s*(\\S+)$"));
    static const QRegularExpression kStation(QStringLiteral("^station\\s+([0-9]+)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    QList<int> targets = model.stations();
    const QStringList lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        const int hash = line.indexOf('#');
        if (hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const QString where = QStringLiteral("line %1: ").arg(i + 1);
        QRegularExpressionMatch m = kStation.match(line);
        if (m.hasMatch()) {
            bool ok = false;
            const int st = m.captured(1).toInt(&ok);
            if (!ok || !model.hasStation(st)) {
                *error = where
                         + QStringLiteral("station %1 is not simulated (see --stations)")
                               .arg(m.captured(1));
                return false;
            }
            targets = QList<int>() << st;
            continue;
        }
        m = kItem.match(line);
        if (!m.hasMatch()) {
            *error = where + QStringLiteral("expected NAME=VALUE (e.g. D100=1234) or 'station N'");
            return false;
        }
        const QString name = m.captured(1).toUpper();
        const bool octal = name == QLatin1String("X") || name == QLatin1String("Y");
        bool ok = false;
        const int number = m.captured(2).toInt(&ok, octal ? 8 : 10);
        if (!ok) {
            *error = where + QStringLiteral("%1 numbers are octal (0-7 digits)").arg(name);
            return false;
        }
        qint64 value = 0;
        if (!ParseValue(m.captured(3), &value)) {
            *error = where + QStringLiteral("'%1' is not a number").arg(m.captured(3));
            return false;
        }
        for (int st : targets) {
            QString why;
            if (!ApplyItem(*model.station(st), name, number, value, &why)) {
                *error = where + why;
                return false;
            }
        }
    }
    return true;
}

bool ApplyInitFile(PlcModel &model, const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QString why;
    if (!ApplyInitText(model, QString::fromUtf8(file.readAll()), &why)) {
        *error = path + QStringLiteral(", ") + why;
        return false;
    }
    return true;
}

}  // namespace dvpsim
