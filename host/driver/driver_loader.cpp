/*
 * Picks a driver library, loads it and fills a table of function pointers that the rest of the
 * host calls through. Load takes the given path or else the first default candidate that exists,
 * then looks up the exports by name. A missing required export fails the load, while a missing
 * SetDriverOption only leaves its slot null. The table is complete only after Load has returned
 * true, since a failed call may leave it partly filled.
 */
#include "driver_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace {

// Leaves the slot untouched when the name is not found, so it keeps its null default. Failures are
// collected instead of ending the lookup, which lets Load name the absent exports in one message.
template <typename Fn>
bool Resolve(QLibrary *library, const char *name, Fn *slot, QStringList *missing)
{
    QFunctionPointer f = library->resolve(name);
    if (!f) {
        missing->append(QString::fromLatin1(name));
        return false;
    }
    *slot = reinterpret_cast<Fn>(f);
    return true;
}

}  // namespace

DriverLoader::DriverLoader() : library(new QLibrary) {}

// The library stays loaded until the process ends: the driver's object must outlive every call.
DriverLoader::~DriverLoader()
{
    // Deleting a QLibrary does not unload it; only an explicit unload() would, so pointers already
    // handed out stay valid.
    delete library;
}

QStringList DriverLoader::DefaultCandidates()
{
    QStringList paths;
    const QString dir = QCoreApplication::applicationDirPath();
    paths << QDir(dir).filePath(QStringLiteral("libdvpdriver.so"))
          << QDir(dir).filePath(QStringLiteral("../lib/libdvpdriver.so"));
#ifdef DVPHOST_DRIVER_BUILD_PATH
    paths << QStringLiteral(DVPHOST_DRIVER_BUILD_PATH);
#endif
    return paths;
}

QString DriverLoader::FileName() const
{
    return library->fileName();
}

bool DriverLoader::Load(const QString &path, QString *error)
{
    QString chosen = path;
    if (chosen.isEmpty()) {
        // Order decides: a driver beside the executable wins over ../lib, and that over the build
        // path. An explicit path skips this search and its existence test.
        for (const QString &candidate : DefaultCandidates()) {
            if (QFileInfo::exists(candidate)) {
                chosen = candidate;
                break;
            }
        }
        if (chosen.isEmpty()) {
            *error = QStringLiteral("no driver found (looked for %1); give --driver PATH")
                         .arg(DefaultCandidates().join(QStringLiteral(", ")));
            return false;
        }
    }
    // An absolute path keeps a bare file name from being looked up in the system's library
    // directories.
    library->setFileName(QFileInfo(chosen).absoluteFilePath());
    if (!library->load()) {
        *error = QStringLiteral("cannot load driver %1: %2").arg(chosen, library->errorString());
        return false;
    }
    QStringList missing;
    Resolve(library, "SetComInfo", &api.SetComInfo, &missing);
    Resolve(library, "RegistCallBackFuncIntf", &api.RegistCallBackFuncIntf, &missing);
    Resolve(library, "FlashLocalRegister", &api.FlashLocalRegister, &missing);
    Resolve(library, "QueryFinishFlag", &api.QueryFinishFlag, &missing);
    Resolve(library, "ComCommunication", &api.ComCommunication, &missing);
    Resolve(library, "DataCom", &api.DataCom, &missing);
    Resolve(library, "AddListReadVar", &api.AddListReadVar, &missing);
    Resolve(library, "AddListWriteVar", &api.AddListWriteVar, &missing);
    Resolve(library, "AddListOnceReadVar", &api.AddListOnceReadVar, &missing);
    Resolve(library, "PLCAddressChangeIntef", &api.PLCAddressChangeIntef, &missing);
    Resolve(library, "ReCreatReadVarList", &api.ReCreatReadVarList, &missing);
    Resolve(library, "SetRegisterData", &api.SetRegisterData, &missing);
    Resolve(library, "GetRegisterData", &api.GetRegisterData, &missing);
    // This list is never read, so a driver without the export still loads; ApplyDriverOptions
    // tests the null pointer.
    QStringList optional;
    Resolve(library, "SetDriverOption", &api.SetDriverOption, &optional);
    if (!missing.isEmpty()) {
        *error = QStringLiteral("driver %1 lacks export(s) %2")
                     .arg(chosen, missing.join(QStringLiteral(", ")));
        return false;
    }
    return true;
}
