// Loads the driver library by path and resolves every export by name, as a host runtime does.
#ifndef DVPHOST_DRIVER_LOADER_H
#define DVPHOST_DRIVER_LOADER_H

#include "dvpdriver.h"

#include <QString>
#include <QStringList>

class QLibrary;

// The driver's exports, each resolved by its exported name.
struct DriverApi {
    void (*SetComInfo)(ComInfo *) = nullptr;
    void (*RegistCallBackFuncIntf)(CallBackFunc, int32_t) = nullptr;
    void (*FlashLocalRegister)(int32_t, int32_t, int32_t) = nullptr;
    int32_t (*QueryFinishFlag)() = nullptr;
    SendFrame *(*ComCommunication)() = nullptr;
    PlcVar *(*DataCom)(QByteArray *, int32_t) = nullptr;
    int32_t (*AddListReadVar)(PlcVar *) = nullptr;
    int32_t (*AddListWriteVar)(PlcVar *, int32_t) = nullptr;
    int32_t (*AddListOnceReadVar)(PlcVar *, int32_t) = nullptr;
    int32_t (*PLCAddressChangeIntef)(int32_t, const QString &) = nullptr;
    int32_t (*ReCreatReadVarList)(QList<VarDef *> *) = nullptr;
    int32_t (*SetRegisterData)(const QString &, int32_t, const QString &, int32_t,
                               const QByteArray &, int32_t, int32_t, int32_t) = nullptr;
    int32_t (*GetRegisterData)(const QString &, int32_t, const QString &, int32_t, QByteArray &,
                               int32_t) = nullptr;
};

class DriverLoader {
public:
    DriverLoader();
    ~DriverLoader();
    DriverLoader(const DriverLoader &) = delete;
    DriverLoader &operator=(const DriverLoader &) = delete;

    // Where to look when no path is given: beside the executable, then the build tree.
    static QStringList DefaultCandidates();

    // Loads the library and resolves all exports; false with a one-line reason otherwise.
    bool Load(const QString &path, QString *error);
    const DriverApi &Api() const { return api; }
    QString FileName() const;

private:
    QLibrary *library;
    DriverApi api;
};

#endif
