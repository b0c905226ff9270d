// The records cross the library boundary by pointer; in the 32-bit build their byte layout is
// the host interface's, checked here at compile time. The 64-bit build keeps the field order.
#include "dvpdriver.h"

#include <cstddef>

// The stringized type and field make a failed check name the member that moved.
#define DVP_AT(type, field, offset)                                                                \
    static_assert(offsetof(type, field) == (offset), #type "::" #field)

#if UINTPTR_MAX == 0xFFFFFFFFu
// The offsets below count four bytes per Qt handle: hostText at 24 puts addressText at 28.
static_assert(sizeof(QString) == 4 && sizeof(QByteArray) == 4, "one handle per Qt value");

DVP_AT(ComInfo, maxPerRequest, 16);
DVP_AT(ComInfo, hostWord20, 20);
DVP_AT(ComInfo, defaultStation, 24);
DVP_AT(ComInfo, retryLimit, 28);
DVP_AT(ComInfo, retryCount, 32);
DVP_AT(ComInfo, multiStation, 36);
DVP_AT(ComInfo, hostStateA, 40);
DVP_AT(ComInfo, framesPlanned, 44);
DVP_AT(ComInfo, framesDone, 48);
DVP_AT(ComInfo, hostStateB, 52);
DVP_AT(ComInfo, forwardMode, 56);
DVP_AT(ComInfo, localNode, 60);
DVP_AT(ComInfo, writeMode, 64);
DVP_AT(ComInfo, readCycleDone, 68);
DVP_AT(ComInfo, callBackTag, 72);
// The size catches what the offsets cannot, a field added after the last one: callBackTag at 72
// plus 4 bytes gives 76.
static_assert(sizeof(ComInfo) == 76, "ComInfo size");

DVP_AT(PlcVar, clientKind, 0);
DVP_AT(PlcVar, clientId, 4);
DVP_AT(PlcVar, direction, 8);
DVP_AT(PlcVar, forwardFlag, 12);
DVP_AT(PlcVar, ownerNode, 16);
DVP_AT(PlcVar, resultCode, 20);
DVP_AT(PlcVar, hostText, 24);
DVP_AT(PlcVar, addressText, 28);
DVP_AT(PlcVar, areaType, 32);
DVP_AT(PlcVar, address, 36);
DVP_AT(PlcVar, station, 40);
DVP_AT(PlcVar, count, 44);
DVP_AT(PlcVar, aux1, 48);
DVP_AT(PlcVar, aux2, 52);
DVP_AT(PlcVar, data, 56);
static_assert(sizeof(PlcVar) == 60, "PlcVar size");

DVP_AT(SendFrame, request, 0);
DVP_AT(SendFrame, requestLength, 4);
DVP_AT(SendFrame, replyLength, 8);
DVP_AT(SendFrame, dataStart, 12);
DVP_AT(SendFrame, dataChars, 16);
DVP_AT(SendFrame, job, 20);
// The job is a whole PlcVar held by value, 20 + 60 = 80, so a field added to PlcVar shifts this
// one too.
DVP_AT(SendFrame, reserved, 80);
static_assert(sizeof(SendFrame) == 92, "SendFrame size");

// The offsets 1 and 2 leave areaType a single byte, unlike the four bytes it has in PlcVar.
DVP_AT(VarDef, areaType, 1);
DVP_AT(VarDef, station, 2);
DVP_AT(VarDef, addressText, 8);
DVP_AT(VarDef, hostText, 12);
DVP_AT(VarDef, count, 16);
#else
// Same order with 8-byte handles.
DVP_AT(PlcVar, hostText, 24);
// Two 8-byte handles from 24 end at 40, and six 4-byte fields bring data to 64 without padding.
DVP_AT(PlcVar, data, 64);
DVP_AT(SendFrame, job, 24);
DVP_AT(VarDef, addressText, 8);
// The size matches the 32-bit build; as 76 is no multiple of 8, no 8-byte aligned handle fits in
// this record.
static_assert(sizeof(ComInfo) == 76, "ComInfo size");
#endif
