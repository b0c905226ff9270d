// Loads the driver library by path and resolves every export by name, as a host runtime does.
#ifndef DVPHOST_DRIVER_LOADER_H
#define DVPHOST_DRIVER_LOADER_H

#include "dvpdriver.h"

#include <QString>
#include <QStringList>

class QLibrary;

// The driver's exports, each resolved by its exported name. The types come from the host
// header's own declarations, so a header that changes a signature no longer compiles here.
struct DriverApi {
    decltype(&::SetComInfo) SetComInfo = nullptr;
    decltype(&::RegistCallBackFuncIntf) RegistCallBackFuncIntf = nullptr;
    decltype(&::FlashLocalRegister) FlashLocalRegister = nullptr;
    decltype(&::QueryFinishFlag) QueryFinishFlag = nullptr;
    decltype(&::ComCommunication) ComCommunication = nullptr;
    decltype(&::DataCom) DataCom = nullptr;
    decltype(&::AddListReadVar) AddListReadVar = nullptr;
    decltype(&::AddListWriteVar) AddListWriteVar = nullptr;
    decltype(&::AddListOnceReadVar) AddListOnceReadVar = nullptr;
    decltype(&::PLCAddressChangeIntef) PLCAddressChangeIntef = nullptr;
    decltype(&::ReCreatReadVarList) ReCreatReadVarList = nullptr;
    decltype(&::SetRegisterData) SetRegisterData = nullptr;
    decltype(&::GetRegisterData) GetRegisterData = nullptr;
    // Optional: null in a driver that predates it.
    decltype(&::SetDriverOption) SetDriverOption = nullptr;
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
