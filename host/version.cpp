#include "version.h"

#include "driver/driver_loader.h"

#include <QFileInfo>
#include <QRegularExpression>

QString VersionText(const QString &driverPath)
{
    QString text = QStringLiteral("dvphost %1\n").arg(QStringLiteral(DVP_PROJECT_VERSION));
    DriverLoader loader;
    QString error;
    if (!loader.Load(driverPath, &error))
        return text + QStringLiteral("driver: %1\n").arg(error);
    // The library's real file carries its full version; the names that point to it do not.
    const QString file = QFileInfo(loader.FileName()).canonicalFilePath();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\.so\\.([0-9]+(?:\\.[0-9]+)*)$")).match(file);
    return text
           + QStringLiteral("driver %1 (%2)\n")
                 .arg(m.hasMatch() ? m.captured(1) : QStringLiteral("of unknown version"), file);
}
