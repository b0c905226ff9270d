/*
 * Stores what the host hands over; SetComInfo keeps the caller's pointer and clears its two host
 * states, so the ComInfo must outlive its use, and null unbinds it.
 */
#include "core/delta_dvp_series.h"

using namespace dvp;

Delta_DVP_Series::Delta_DVP_Series() = default;

void Delta_DVP_Series::SetComInfo(ComInfo *info)
{
    comInfo = info;
    if (info) {
        info->hostStateA = 0;
        info->hostStateB = 0;
    }
}

void Delta_DVP_Series::RegistCallBackFuncIntf(CallBackFunc func, int32_t context)
{
    callBackFunc = func;
    callBackContext = context;
}

void Delta_DVP_Series::FlashLocalRegister(int32_t a, int32_t b, int32_t c)
{
    flashRegisters[0] = a;
    flashRegisters[1] = b;
    flashRegisters[2] = c;
}
