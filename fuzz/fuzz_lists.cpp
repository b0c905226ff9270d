// The list exports with arbitrary records and settings: AddListWriteVar, AddListOnceReadVar
// (ready-made and converted), AddListReadVar and ReCreatReadVarList, with maxPerRequest of any
// value, both station modes and settings changed between calls. Every block the lists make
// must lie inside its area, stay within the request limit and be one the request builder
// serves; the cap of the deduplicating appends must hold.
#include "core/test_access.h"
#include "fuzz_support.h"

#include "lists/address_conversion.h"
#include "lists/registration.h"
#include "protocol/ascii_codec.h"
#include "protocol/read_request.h"

using namespace dvp;

using namespace fuzz;

namespace {

// The Modbus caps are the lists' own constants (one definition of what a request can carry); the
// clamp of maxPerRequest to them is this target's own, an oracle kept apart from RequestLimit
// on purpose.
int32_t Cap(int32_t area)
{
    if (IsBit(area))
        return kMaxBitGroups;
    return area == AreaCDword ? kMaxCounters : kMaxRegisters;
}

// Where a fill below the list cap turns to deduplicating appends.
constexpr int kFillEnd = kListCap - 8;

int32_t Limit(const ComInfo &info, int32_t area)
{
    return std::min(std::max(info.maxPerRequest, 1), Cap(area));
}

// A read block made by the lists: inside its area, within the limit, served by the builder.
void CheckBlock(const PlcVar &b, const ComInfo &info, const char *what)
{
    FUZZ_CHECK(b.areaType >= AreaX && b.areaType <= AreaCDword, "%s block area %d", what,
               b.areaType);
    FUZZ_CHECK(b.count >= 1 && b.count <= Limit(info, b.areaType),
               "%s block area %d count %d, limit %d", what, b.areaType, b.count,
               Limit(info, b.areaType));
    const Range r = ReadRange(b);
    FUZZ_CHECK(b.address >= 0 && r.first == b.address && r.end <= AreaElementCount(b.areaType),
               "%s block area %d address %d count %d outside the area", what, b.areaType, b.address,
               b.count);
    if (b.station >= 1 && b.station <= 255) {
        Requests requests;
        QVector<SendFrame> &frames = requests.frames;
        const int n = BuildReadRequest(b, requests, AsciiFraming());
        FUZZ_CHECK(n >= 1 && n == frames.size(), "%s block area %d address %d count %d builds %d",
                   what, b.areaType, b.address, b.count, n);
    }
}

VarDef *RandomDef(FuzzedDataProvider &in, std::vector<std::unique_ptr<VarDef>> &keep)
{
    auto def = std::make_unique<VarDef>();
    def->hostByte0 = in.ConsumeIntegral<uint8_t>();
    def->areaType = in.ConsumeIntegralInRange(0, 9) == 0 ? in.ConsumeIntegral<uint8_t>()
                                                         : in.ConsumeIntegralInRange<uint8_t>(0, 9);
    def->station = in.ConsumeIntegralInRange(0, 5) == 0 ? in.ConsumeIntegral<uint8_t>()
                                                        : in.ConsumeIntegralInRange<uint8_t>(0, 3);
    def->addressText = EdgeText(in, def->areaType);
    def->hostText = QStringLiteral("t");
    def->count = in.ConsumeIntegralInRange(0, 5) == 0 ? EdgeInt(in, -1, 20000)
                                                      : in.ConsumeIntegralInRange(0, 300);
    keep.push_back(std::move(def));
    return keep.back().get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    DriverUnderTest under(in);
    Delta_DVP_Series &d = *under.driver;
    ComInfo &info = under.info;

    for (int op = 0; op < 40 && in.remaining_bytes() > 0; ++op) {
        switch (in.ConsumeIntegralInRange(0, 13)) {
        case 0: info.maxPerRequest = EdgeInt(in, -1, 300); continue;
        case 1: info.multiStation = !info.multiStation; continue;
        case 2: info.defaultStation = EdgeInt(in, 0, 256); continue;
        case 3: {
            // Fill the write list towards and across its cap with distinct jobs.
            const int start = dvp::Access(d).WriteList().size();
            const int k = in.ConsumeIntegralInRange(0, 1100);
            for (int i = 0; i < k; ++i) {
                // On a queue near its cap only the last eight appends are made: each
                // deduplicating append scans the whole queue, and a thousand of them on a full
                // queue (seconds per input) show nothing that eight do not.
                if (i < k - 8 && dvp::Access(d).WriteList().size() >= kFillEnd)
                    i = k - 8;
                PlcVar w;
                w.direction = 1;
                w.areaType = AreaD;
                w.address = i % 10000;
                w.station = 1 + i / 10000;
                w.count = 1;
                w.data = QByteArray(2, char(i));
                // Up to the last few below the cap unconditionally (a deduplicating fill
                // scans the list each time), then deduplicating appends across the cap.
                d.AddListWriteVar(
                    &w, i < k - 8 && dvp::Access(d).WriteList().size() < kFillEnd ? 1 : 0);
            }
            FUZZ_CHECK(dvp::Access(d).WriteList().size() <= std::max(start, kListCap),
                       "write list grew to %d", int(dvp::Access(d).WriteList().size()));
            continue;
        }
        case 4:
        case 5: {
            PlcVar v = RandomJob(in, info);
            const int32_t direct = in.ConsumeIntegralInRange(0, 3) == 0 ? EdgeInt(in, -1, 2) : 0;
            const int before = dvp::Access(d).WriteList().size();
            const int32_t r = d.AddListWriteVar(&v, direct);
            const int after = dvp::Access(d).WriteList().size();
            // A job dropped for a full list is reported with 0, the list unchanged.
            const bool dropped = r == 0 && after == before && direct != 1 && before >= kListCap;
            FUZZ_CHECK(r == after || dropped, "AddListWriteVar returned %d, list holds %d", r,
                       after);
            FUZZ_CHECK(after == before || after == before + 1, "write list went from %d to %d",
                       before, after);
            if (direct != 1 && before >= kListCap)
                FUZZ_CHECK(after == before, "deduplicating append past the cap (%d)", after);
            continue;
        }
        case 6:
        case 7:
        case 8: {
            PlcVar v = RandomJob(in, info);
            const PlcVar original = v;
            const int32_t direct = in.ConsumeIntegralInRange(0, 3) == 0 ? 1 : 0;
            const int before = dvp::Access(d).OnceReadList().size();
            const int32_t r = d.AddListOnceReadVar(&v, direct);
            if (direct == 1) {
                FUZZ_CHECK(r == before + 1 && r == dvp::Access(d).OnceReadList().size(),
                           "ready-made one-shot read: %d -> %d", before, r);
                continue;
            }
            const int32_t index = AddressTextToIndex(original.areaType, original.addressText);
            if (index < 0) {
                FUZZ_CHECK(r == 0 && dvp::Access(d).OnceReadList().size() == before,
                           "one-shot read of index %d returned %d", index, r);
                continue;
            }
            // 0 says the blocks did not all fit: none of them was queued.
            if (r == 0) {
                FUZZ_CHECK(dvp::Access(d).OnceReadList().size() == before,
                           "refused one-shot read changed the list: %d -> %d", before,
                           int(dvp::Access(d).OnceReadList().size()));
                continue;
            }
            FUZZ_CHECK(r == dvp::Access(d).OnceReadList().size(),
                       "AddListOnceReadVar returned %d, list %d", r,
                       int(dvp::Access(d).OnceReadList().size()));
            FUZZ_CHECK(r >= before && r <= std::max(before, kListCap), "one-shot list %d -> %d",
                       before, r);
            for (int i = before; i < dvp::Access(d).OnceReadList().size(); ++i) {
                const PlcVar &b = dvp::Access(d).OnceReadList().at(i);
                CheckBlock(b, info, "one-shot");
                FUZZ_CHECK(b.clientKind == original.clientKind && b.clientId == original.clientId,
                           "one-shot block lost its requester");
                if (!info.multiStation)
                    FUZZ_CHECK(b.station == info.defaultStation, "station %d in single mode",
                               b.station);
            }
            continue;
        }
        case 9: {
            PlcVar v = RandomJob(in, info);
            const int before = dvp::Access(d).ReadList().size();
            FUZZ_CHECK(d.AddListReadVar(&v) == before + 1, "AddListReadVar count");
            continue;
        }
        default: {
            std::vector<std::unique_ptr<VarDef>> keep;
            QList<VarDef *> defs;
            const int k = in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegralInRange(0, 400)
                                                               : in.ConsumeIntegralInRange(0, 12);
            for (int i = 0; i < k; ++i)
                defs.append(RandomDef(in, keep));
            const int32_t r = d.ReCreatReadVarList(&defs);
            FUZZ_CHECK(r == (info.multiStation ? dvp::Access(d).ReadList().size() : 0),
                       "rebuild returned %d with %d entries", r,
                       int(dvp::Access(d).ReadList().size()));
            for (const PlcVar &b : dvp::Access(d).ReadList()) {
                CheckBlock(b, info, "rebuilt");
                FUZZ_CHECK(b.direction == 0 && b.clientId == -1 && b.data.isEmpty(),
                           "rebuilt entry template");
                FUZZ_CHECK(b.ownerNode == info.localNode, "rebuilt entry owner %d", b.ownerNode);
                if (!info.multiStation)
                    FUZZ_CHECK(b.station == info.defaultStation, "rebuilt station %d", b.station);
            }
            // Every element a variable names inside its area is read by some block.
            for (const VarDef *def : defs) {
                const int32_t index = AddressTextToIndex(def->areaType, def->addressText);
                if (index < 0 || def->areaType > AreaCDword || def->count <= 0)
                    continue;
                const int32_t station = info.multiStation ? def->station : info.defaultStation;
                const int64_t end =
                    std::min<int64_t>(int64_t(index) + def->count, AreaElementCount(def->areaType));
                for (int64_t e = index; e < end; e += std::max<int64_t>(1, (end - index) / 7)) {
                    bool covered = false;
                    for (const PlcVar &b : dvp::Access(d).ReadList()) {
                        const Range r = ReadRange(b);
                        covered = covered
                                  || (b.areaType == def->areaType && b.station == station
                                      && e >= r.first && e < r.end);
                    }
                    FUZZ_CHECK(covered, "area %d element %lld of a variable is read by no block",
                               int(def->areaType), (long long)e);
                }
            }
        }
        }
    }
    return 0;
}
