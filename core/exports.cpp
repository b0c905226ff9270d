// The global driver object and the export table of the host hooks and the request/reply loop.
// The list and register access exports sit beside their subsystems.
#include "core/delta_dvp_series.h"

Delta_DVP_Series &dvp::Driver()
{
    // Constructed on load (first use from the static initialiser below), destroyed on unload.
    static Delta_DVP_Series driver;
    return driver;
}

using dvp::Driver;

namespace {
const bool constructedOnLoad = (Driver(), true);
}

extern "C" {

DVP_EXPORT void SetComInfo(ComInfo *info)
{
    Driver().SetComInfo(info);
}

DVP_EXPORT void RegistCallBackFuncIntf(CallBackFunc func, int32_t context)
{
    Driver().RegistCallBackFuncIntf(func, context);
}

DVP_EXPORT void FlashLocalRegister(int32_t a, int32_t b, int32_t c)
{
    Driver().FlashLocalRegister(a, b, c);
}

DVP_EXPORT int32_t QueryFinishFlag()
{
    return Driver().QueryFinishFlag();
}

DVP_EXPORT SendFrame *ComCommunication()
{
    return Driver().ComCommunication();
}

DVP_EXPORT PlcVar *DataCom(QByteArray *reply, int32_t length)
{
    return Driver().DataCom(reply, length);
}
}
