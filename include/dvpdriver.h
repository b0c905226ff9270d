// Host interface of the Delta DVP communication driver (libdvpdriver).
//
// A host runtime loads the library, hands it a ComInfo record, registers a callback, fills the
// read list and then runs one request/reply loop on a single thread:
//
//   SetComInfo(&info);                                   // both before the loop starts
//   RegistCallBackFuncIntf(callback, 0);
//   for (;;) {
//       SendFrame *f = ComCommunication();
//       if (!f) { idle(); continue; }
//       send(f->request.constData(), f->requestLength);
//       QByteArray reply = receive(f->replyLength);       // nothing when replyLength is 0
//       PlcVar *done = DataCom(&reply, reply.size());    // f is no longer valid from here on
//       act(done->resultCode);
//   }
//
// The contract hosts trip over:
// - The SendFrame that ComCommunication returns is the driver's and valid only until the next
//   DataCom or ComCommunication call: DataCom removes it once it is answered. Copy what is
//   needed later (the request bytes, the job) before calling DataCom.
// - DataCom returns the driver's finishedJob record. After a good reply to a frame that is not
//   the job's last (a read or write cut in two at M1535/M1536 or D4095/D4096), and after a
//   failed reply that will be retried (resultCode 0), only resultCode is meaningful: the other
//   fields still describe the job finished before. A good resultCode with ComInfo framesDone
//   below framesPlanned is such a non-last frame.
// - A job is complete only when every frame it was built into has been answered well (the
//   driver counts them itself), or it is given up with a failure code; it is never reported
//   good with a frame unsent.
// - ComInfo readCycleDone becomes 1 after one more good cyclic read than the read list holds
//   (a list of N blocks: at the N+1st), or when there is nothing at all to send; a failed reply
//   and a rebuild of the read list set it back to 0.
// - SetComInfo and RegistCallBackFuncIntf are called before the loop starts. Until SetComInfo
//   has bound a record, ComCommunication and DataCom return null and nothing is sent; without a
//   callback one-shot reads still complete, but nobody is told. Either call takes no lock: made
//   from another thread while the loop runs it races with the loop (undefined). Made on the
//   communication thread between two loop calls, the new record or callback counts from the
//   next call; a job in flight still completes by the driver's own frame count, its ComInfo
//   counters are written into the new record at its next good reply, and retryCount counts on
//   from the new record's value.
//
// From other threads, at any time: AddListWriteVar, AddListOnceReadVar, SetRegisterData,
// GetRegisterData, ReCreatReadVarList and AddListReadVar. The callback runs on the
// communication thread after the job lists are unlocked, so it may call any of those.
//
// Records cross the boundary by pointer with fixed layouts: every integer is a 32-bit signed
// little-endian value, fields follow each other without gaps, and every QString/QByteArray is one
// implicitly shared handle of pointer size. The byte offsets given below are those of the 32-bit
// build; a 64-bit build keeps the field order with 8-byte handles.
#ifndef DVPDRIVER_H
#define DVPDRIVER_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

#if defined(_WIN32)
#if defined(DVPDRIVER_BUILDING)
#define DVP_EXPORT __declspec(dllexport)
#else
#define DVP_EXPORT __declspec(dllimport)
#endif
#else
#define DVP_EXPORT __attribute__((visibility("default")))
#endif

// Device areas. Element indexes are area-relative: bits by bit index, 16-bit values by register,
// 32-bit counters from C200 = 0.
enum AreaType : int32_t {
    AreaX = 0,       // X inputs, X0-X377 (octal), 256 bits
    AreaY = 1,       // Y outputs, Y0-Y377 (octal), 256 bits
    AreaM = 2,       // M relays, M0-M4095
    AreaS = 3,       // S step relays, S0-S1023
    AreaTBit = 4,    // timer contacts, T0-T255
    AreaCBit = 5,    // counter contacts, C0-C255
    AreaD = 6,       // D registers, D0-D9999
    AreaTWord = 7,   // timer values, T0-T255
    AreaCWord = 8,   // 16-bit counter values, C0-C199
    AreaCDword = 9,  // 32-bit counter values, C200-C255 (element 0 is C200)
};

// Number of elements the driver keeps for an area (bits for the bit areas, whole counters for
// AreaCDword: 56, C200-C255); 0 for a code that names no area. Jobs, reads and stores that reach
// outside [0, AreaElementCount) are refused or skipped: an element outside its area is never
// sent, stored or read (it reads as 0). Counts given in 16-bit halves (AreaCDword in
// AddListOnceReadVar, AddListWriteVar, SetRegisterData, GetRegisterData) name count / 2 counters.
inline int32_t AreaElementCount(int32_t areaType)
{
    switch (areaType) {
    case AreaX:
    case AreaY:
    case AreaTBit:
    case AreaCBit: return 256;
    case AreaM: return 4096;
    case AreaS: return 1024;
    case AreaD: return 10000;
    case AreaTWord: return 256;
    case AreaCWord: return 200;
    case AreaCDword: return 56;
    default: return 0;
    }
}

// Settings and status, owned by the host and kept by pointer. At least 76 bytes.
struct ComInfo {
    int32_t hostWords[4];    // 0-15: the host's own, never used by the driver
    int32_t maxPerRequest;   // 16: most elements per request (8-bit groups for bit areas,
                             //     registers for 16-bit areas, counters for AreaCDword reads,
                             //     16-bit halves for SetRegisterData's AreaCDword writes, cut to
                             //     whole counters). Values below 1 count as 1. Blocks are also cut
                             //     to what a Modbus byte count can carry: 255 groups of 8 bits, 127
                             //     registers, 63 counters. ReCreatReadVarList in single-station
                             //     mode cuts counter variables into pieces of half that (at least
                             //     1) and merges them up to the full limit.
    int32_t hostWord20;      // 20: the host's own
    int32_t defaultStation;  // 24: station of every job in single-station mode
    int32_t retryLimit;      // 28: failed replies in a row tolerated before a job is given up
    int32_t retryCount;      // 32: driver: failed replies in a row so far
    int32_t multiStation;    // 36: 0 single-station mode; non-zero: every job names its station
    int32_t hostStateA;      // 40: set to 0 by SetComInfo, otherwise the host's
    int32_t framesPlanned;   // 44: driver: request frames queued for the current job (1 or 2)
    int32_t framesDone;      // 48: driver: frames of the current job answered well (a copy of
                             //     the driver's own count; writing these changes nothing)
    int32_t hostStateB;      // 52: set to 0 by SetComInfo, otherwise the host's
    int32_t forwardMode;     // 56: 0 Modbus requests (ASCII, or the framing SetDriverOption
                             //     chose); non-zero forwarding records
    int32_t localNode;       // 60: jobs whose ownerNode equals this are decoded into the image
    int32_t writeMode;       // 64: 2: SetRegisterData queues writes; else it only stores locally
    int32_t readCycleDone;   // 68: driver: 1 after one more good cyclic read than the list holds
    int32_t callBackTag;     // 72: first argument of every callback call
};

// One variable or job; 60 bytes. Every list holds the driver's own copy.
struct PlcVar {
    int32_t clientKind = 0;   // 0: requester kind; 0..11 also shifts the failure codes
    int32_t clientId = 0;     // 4: requester id; with clientKind it names one one-shot request
    int32_t direction = 0;    // 8: 0 read, 1 write; any other value fails every reply
    int32_t forwardFlag = 0;  // 12: forwardMode when the driver made the job; carried only
    int32_t ownerNode = 0;    // 16: compared with ComInfo::localNode
    int32_t resultCode = 0;   // 20: in the record DataCom returns: the result code
    QString hostText;         // 24: the host's text, carried only
    QString addressText;      // 28: the address as the user wrote it (device number)
    int32_t areaType = 0;     // 32: AreaType
    int32_t address = 0;      // 36: first element index in its area (bit areas: bit index)
    int32_t station = 0;      // 40: Modbus station 0..255; 0 is a broadcast (writes only)
    int32_t count = 0;        // 44: elements: read jobs count 8-bit groups for bit areas,
                              //     registers for 16-bit areas, counters for AreaCDword; write
                              //     jobs count bits, registers, or 16-bit halves for AreaCDword
    int32_t aux1 = 0;         // 48: host value, carried (sent in forwarding records)
    int32_t aux2 = 0;         // 52: as aux1
    QByteArray data;          // 56: values to write: 1 byte per bit (1 = on), 2 per register
                      //     (low byte first), 4 per 32-bit counter (least significant first)
};

// One request ready to send; 92 bytes.
struct SendFrame {
    QByteArray request;         // 0: the bytes to send
    int32_t requestLength = 0;  // 4: how many of them
    int32_t replyLength = 0;    // 8: reply bytes expected; 0 when none is expected (broadcast)
    int32_t dataStart = 0;      // 12: index of the first data character in a read reply (7)
    int32_t dataChars = 0;      // 16: data characters in the reply
    PlcVar job;                 // 20: copy of the job; address/count are this frame's share
    int32_t reserved[3] = {0, 0, 0};  // 80: never set or read by the driver
};

// The host's description of one variable for ReCreatReadVarList.
struct VarDef {
    uint8_t hostByte0 = 0;      // 0: the host's own
    uint8_t areaType = 0;       // 1: AreaType
    uint8_t station = 0;        // 2: station, used in multi-station mode only
    uint8_t hostBytes[5] = {};  // 3-7: the host's own
    QString addressText;        // 8: device number as the user wrote it (X/Y in octal)
    QString hostText;           // 12: carried into the read-list entry
    int32_t count = 0;          // 16: bits for bit areas, registers for 16-bit areas, and for
                                //     AreaCDword a number of 32-bit COUNTERS (not 16-bit halves
                                //     as AddListOnceReadVar, SetRegisterData and GetRegisterData
                                //     count them). A variable reaching past its area's end is
                                //     read up to the end; one with no element inside is left out.
};

// Host callback: (callBackTag, clientKind, clientId, status); status 1 a one-shot read finished,
// 2 it failed or was dropped. Exactly one call per one-shot request (clientKind, clientId).
typedef void (*CallBackFunc)(int32_t tag, int32_t clientKind, int32_t clientId, int32_t status);

// Until SetComInfo has bound a record, every export that needs its settings does nothing and
// returns 0 (AddListOnceReadVar with direct other than 1, ReCreatReadVarList, SetRegisterData,
// GetRegisterData); AddListReadVar, AddListWriteVar and AddListOnceReadVar with direct 1 need
// none. A null record or list pointer is refused in the same way (the list exports then return
// the list's entry count, AddListOnceReadVar and ReCreatReadVarList 0).
//
// Address texts are device numbers in decimal (X and Y in octal, 32-bit counters from C200). An
// empty text, or one that is not a number in its base, names no element: the call is refused
// rather than reaching element 0.
extern "C" {

// Binds the host's settings record (kept by pointer) and sets its hostStateA/B to 0.
DVP_EXPORT void SetComInfo(ComInfo *info);
// Registers the callback; the integer is kept and not used.
DVP_EXPORT void RegistCallBackFuncIntf(CallBackFunc func, int32_t context);
// Kept and not used.
DVP_EXPORT void FlashLocalRegister(int32_t a, int32_t b, int32_t c);
// Always 1.
DVP_EXPORT int32_t QueryFinishFlag();

// Next frame to send, or null when there is nothing to send. The frame stays the driver's and
// is valid only until the next DataCom or ComCommunication call. Communication thread only.
DVP_EXPORT SendFrame *ComCommunication();
// Hands over the reply to the frame last returned; returns the driver's finished-job record
// with its resultCode (1/100 good, 0 will be retried, 11..182 given up), or null when no frame
// was waiting. A null reply counts as an empty one. A reply counts as good only when its first
// `length` bytes are one Modbus ASCII frame (':', hexadecimal digits, upper-case LRC, CR LF;
// with DriverFramingRtu one RTU frame: the message and its CRC-16, low byte first; with
// DriverFramingModbusTcp one MBAP frame of the request's transaction number)
// from the job's station that answers the request: a read reply with the read function and the
// byte count of the data asked for; a write answer echoing station, function, address and value
// (05, 06) or quantity (15, 16). Anything else fails the check (codes 11..22, 111..122 once
// retries are used up). On a non-last frame and on a retry only resultCode is meaningful.
// Communication thread only.
DVP_EXPORT PlcVar *DataCom(QByteArray *reply, int32_t length);

// Appends an unchanged copy to the read list; returns its entry count. Takes the job-list lock,
// so it may be called while the loop runs.
DVP_EXPORT int32_t AddListReadVar(PlcVar *var);
// Queues a complete write job (element index, count, value bytes; AreaCDword count in 16-bit
// halves). direct 1: append. Otherwise fold it into a pending job behind the head with the same
// station, area, address and count, as long as no job queued behind that one writes any of the
// same elements (so the newest value always goes out last); else append while the list holds
// fewer than 1024 entries. Returns the write list's entry count, also when the job was folded
// into a pending one; 0 when the list was full and the job was dropped (nothing queued).
DVP_EXPORT int32_t AddListWriteVar(PlcVar *var, int32_t direct);
// Queues a one-shot read. direct 1: appends the record unchanged. Otherwise the record's
// addressText, areaType and count (bits; registers; for AreaCDword 16-bit HALVES, two per
// counter) become read blocks of at most maxPerRequest units (see ComInfo), clipped to the
// area; a block equal to one pending for the same requester (clientKind, clientId) is not
// queued again, and the list stops at 1024. A request is queued whole or not at all: when its
// new blocks do not all fit under 1024 entries none is queued, nothing is sent for it and no
// callback comes. The record is rewritten with the station (defaultStation in single-station
// mode), aux1 = aux2 = 0 and the last block's address and count. Returns the list's entry count
// (also when every block was already pending, or the range holds no unit), 0 when the address
// names no element or the request did not fit.
DVP_EXPORT int32_t AddListOnceReadVar(PlcVar *var, int32_t direct);
// X/Y in group.bit form ("1.7" is X17, element 15; an empty part reads 0, "10." is 80); other
// areas their device number. Returns the element index, or -1 for a text that names none.
DVP_EXPORT int32_t PLCAddressChangeIntef(int32_t areaType, const QString &text);
// Replaces the read list with blocks made from the host's variables (VarDef::count: AreaCDword
// in COUNTERS). Returns the new entry count in multi-station mode, 0 in single-station mode and
// for an empty list. A read of the old list still in flight does not rotate the new one.
DVP_EXPORT int32_t ReCreatReadVarList(QList<VarDef *> *defs);
// Writes count elements (bits; registers; AreaCDword in 16-bit HALVES, an odd last half
// dropped) into the local copy (result 1), or, with ComInfo::writeMode 2, queues them as write
// jobs: one per bit, registers in blocks of maxPerRequest, counters in blocks of whole counters
// each starting at its own counter (result: the write list's entry count). The jobs of one call
// are queued whole or not at all: when those not folded into pending ones do not all fit under
// the write list's 1024 entries, none is queued (and none stored while the link fails), and the
// result is 0; a host writes more than that in several calls, as room frees up. Elements outside
// the area are neither stored nor written. Returns 0 when refused: no element named, or with
// writeMode 2 AreaX, a code outside 1..9, a count below 1, no element inside the area or no room
// for the whole write.
DVP_EXPORT int32_t SetRegisterData(const QString &hostText, int32_t areaType,
                                   const QString &addressText, int32_t station,
                                   const QByteArray &data, int32_t count, int32_t clientKind,
                                   int32_t clientId);
// Reads count elements (bits; registers; AreaCDword in 16-bit HALVES) from the local copy into
// values: 1 byte per bit (0/1), 2 per register and 4 per counter, least significant first.
// values grows as needed and keeps bytes past the last one written. count is clipped to the
// area's size; elements past the area's end read as 0. Returns 1, or 0 when the address names
// no element (values untouched).
DVP_EXPORT int32_t GetRegisterData(const QString &hostText, int32_t areaType,
                                   const QString &addressText, int32_t station, QByteArray &values,
                                   int32_t count);

// Sets one driver option (below); returns 1 when applied, 0 for an unknown option or a value
// out of range (the option then keeps its value). A host that never calls it gets the
// behaviour described above, exactly. Takes the job-list lock; meant for before the loop starts
// or between cycles, and safe at any time from any thread.
DVP_EXPORT int32_t SetDriverOption(int32_t option, int32_t value);
}

// Options of SetDriverOption.
enum DriverOption : int32_t {
    // How requests go out and replies come back: DriverFramingAscii (default) or
    // DriverFramingRtu (Modbus RTU: the message in binary, then its CRC-16 low byte first; the
    // SendFrame lengths replyLength, dataStart and dataChars count bytes, and a good reply is
    // exactly replyLength bytes: an exception reply of 5 bytes fails as one of the wrong
    // length). The reply checks are those of ASCII with the CRC in place of the LRC. Forwarding
    // records (ComInfo forwardMode) are not affected: they and their answers keep their own
    // format. In flight: frames already built (the second of a split job, a frame being
    // retried) go out and are checked in the framing they were built in; the next job picked
    // is built in the new one.
    // DriverFramingModbusTcp (Modbus TCP: the MBAP header, i.e. transaction number, protocol id
    // 0, the byte count of unit id and PDU, then the unit id, which is the station, and the PDU;
    // no checksum; lengths in bytes as for RTU, dataStart 9 for a read). Every frame
    // ComCommunication hands out, a retry or the same frame asked for again included, carries
    // the next transaction number (1, 2, ..., wrapping after 65535) in its first two bytes;
    // requestLength, replyLength, dataStart and dataChars do not change with it. A reply is
    // good only with that transaction number, protocol id 0, a length field that matches its
    // length and the job's station as unit id, and the checks of the other framings.
    DriverOptionFraming = 1,
    // How ReCreatReadVarList forms blocks: DriverPlanSpans (default: merge as wide as
    // maxPerRequest allows, the fewest requests) or DriverPlanTime (within the same groups and
    // limits, the blocks that take the least line time per cycle: request and reply characters
    // times the character time, plus the turnaround per request, in the framing set at the
    // time of the rebuild). In flight: the read list is planned again only by the next
    // ReCreatReadVarList; the same holds for the two figures below.
    DriverOptionReadPlan = 2,
    // Time of one character on the line in nanoseconds, 1..1000000000 (bits per character
    // times 1e9 / baud: 10 bits for 7E1/8N1, 11 for 8E1). Default 1041667 (9600 baud, 7E1).
    DriverOptionCharTimeNs = 3,
    // The PLC's turnaround per request in microseconds, 0..10000000. Default 5000 (5 ms).
    DriverOptionTurnaroundUs = 4,
    // An action rather than a setting: value 1 withdraws every queued write and one-shot read,
    // of every station, as a give-up drops a station's: none of them goes out, one-shot requests
    // of the local node get their callback with status 2 (on the calling thread, before this
    // returns), and no result code comes for a withdrawn write. A job whose frame is out (handed
    // out and not yet retired, or with a frame still to go) is not withdrawn: it ends as it
    // would. The read list stays. For a host whose link was lost: what was queued for the PLC
    // then is known not to reach it. Value 0 withdraws nothing and returns 1 (a host asks that
    // way whether the driver has the option); other values return 0.
    DriverOptionWithdrawJobs = 5,
};

// Values of DriverOptionFraming and DriverOptionReadPlan.
enum DriverOptionValue : int32_t {
    DriverFramingAscii = 0,
    DriverFramingRtu = 1,
    DriverFramingModbusTcp = 2,
    DriverPlanSpans = 0,
    DriverPlanTime = 1,
};

#endif
