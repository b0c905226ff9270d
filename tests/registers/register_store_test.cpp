/*
 * Checks StoreValues, which writes a job's data into one of two stores, and
 * FindOrAddStationRegister, which looks up the entries of the second. In single-station mode
 * values go into the fixed arrays of a register image, otherwise into a list with entries keyed by
 * station, area and address. The tests first cover how bits, registers and counters are laid out,
 * then jobs that reach outside their area. Such jobs must be clipped element by element, without
 * touching neighbouring arrays or creating entries.
 */
#include "registers/register_store.h"
#include "tests/support/plc_var.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

using namespace dvp;

namespace {

using support::Bytes;

PlcVar Job(int32_t areaType, int32_t address, int32_t count, QByteArray data, int32_t station = 1)
{
    return support::WriteVar(areaType, address, count, data, station);
}

// A fresh image on the heap, so that AddressSanitizer also watches its outer edges.
class RegisterStoreTest : public ::testing::Test {
protected:
    // Tests expect 0 in elements they never wrote, so a new image has to start zeroed.
    std::unique_ptr<RegisterImage> image{new RegisterImage};
    StationRegisterList stations;

    // Hands the job's fields to StoreValues. The flag picks the target: false writes to the image,
    // true to the station list.
    void Store(const PlcVar &job, bool multiStation = false)
    {
        StoreValues(*image, stations, multiStation, job.areaType, job.station, job.address,
                    job.count, job.data);
    }
};

TEST_F(RegisterStoreTest, OnlyValueOneSetsABit)
{
    image->y[0] = 0xFF;
    Store(Job(AreaY, 0, 4, Bytes({2, 255, 1, 0})));
    // The values 2 and 255 switch their bits off just as 0 does, and only element 2 stays on, so
    // the low half becomes 4. The high half is not covered by the job and keeps 0xF.
    EXPECT_EQ(image->y[0], 0xF4);
}

TEST_F(RegisterStoreTest, BitsAcrossAByteBoundary)
{
    // Element 15 starts on, so the test sees that the 0 in the middle of the data really clears
    // it. Elements 14 and 16 are bit 6 of byte 1 and bit 0 of byte 2.
    image->m[1] = 0x80;
    Store(Job(AreaM, 14, 3, Bytes({1, 0, 1})));
    EXPECT_EQ(image->m[1], 0x40);
    EXPECT_EQ(image->m[2], 0x01);
}

TEST_F(RegisterStoreTest, ShortDataStoresOnlyWhatItCovers)
{
    image->d[1] = 77;
    // Three bytes hold one whole register. The single byte left over must not change half of D1.
    Store(Job(AreaD, 0, 2, Bytes({0x34, 0x12, 0x56})));
    EXPECT_EQ(image->d[0], 0x1234);
    EXPECT_EQ(image->d[1], 77);

    image->y[0] = 0x00;
    // Eight bits are asked for but only two data bytes are there, so just elements 0 and 1 are
    // set.
    Store(Job(AreaY, 0, 8, Bytes({1, 1})));
    EXPECT_EQ(image->y[0], 0x03);
}

TEST_F(RegisterStoreTest, WordsAreSignedLowByteFirst)
{
    Store(Job(AreaTWord, 255, 1, Bytes({0xFE, 0xFF})));
    EXPECT_EQ(image->tWord[255], -2);
}

TEST_F(RegisterStoreTest, CountersCountHalves)
{
    image->cDword[1] = 5;
    // Three halves make one whole counter, so index 1 keeps its 5 although the data has bytes for
    // it.
    Store(Job(AreaCDword, 0, 3, Bytes({0x40, 0xE2, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})));
    EXPECT_EQ(image->cDword[0], 123456);
    EXPECT_EQ(image->cDword[1], 5);
    // Four halves are two counters, at index 55 and 56. Only the first exists.
    Store(Job(AreaCDword, 55, 4, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 1, 1})));
    EXPECT_EQ(image->cDword[55], -1);  // C255, the last counter; C256 is none
}

TEST_F(RegisterStoreTest, SingleStationStoreCreatesNoEntries)
{
    Store(Job(AreaD, 100, 1, Bytes({1, 0})));
    EXPECT_EQ(stations.size(), 0);
}

TEST_F(RegisterStoreTest, MultiStationBitsShareAGroupEntry)
{
    Store(Job(AreaM, 9, 1, Bytes({1}), 3), true);
    ASSERT_EQ(stations.size(), 1);
    EXPECT_EQ(stations.at(0).station, 3);
    EXPECT_EQ(stations.at(0).areaType, int(AreaM));
    // The entry address is rounded down to a multiple of 8, so M9 is bit 1 of the entry at 8,
    // giving 0x02. M8 then finds the same entry and adds bit 0, giving 0x03.
    EXPECT_EQ(stations.at(0).address, 8);
    EXPECT_EQ(stations.at(0).bytes, Bytes({0x02}));
    Store(Job(AreaM, 8, 1, Bytes({1}), 3), true);
    ASSERT_EQ(stations.size(), 1);
    EXPECT_EQ(stations.at(0).bytes, Bytes({0x03}));
}

TEST_F(RegisterStoreTest, MultiStationEntriesPerStationAndLastValueWins)
{
    Store(Job(AreaD, 100, 1, Bytes({1, 0}), 1), true);
    Store(Job(AreaD, 100, 1, Bytes({2, 0}), 2), true);
    // Station 1 writes D100 again: its entry is found and overwritten, while station 2's entry for
    // the same register keeps its own value.
    Store(Job(AreaD, 100, 1, Bytes({3, 0}), 1), true);
    ASSERT_EQ(stations.size(), 2);
    EXPECT_EQ(stations.FindOrAdd(1, AreaD, 100), 0);
    EXPECT_EQ(stations.FindOrAdd(2, AreaD, 100), 1);
    EXPECT_EQ(stations.at(0).bytes, Bytes({3, 0}));
    EXPECT_EQ(stations.at(1).bytes, Bytes({2, 0}));

    Store(Job(AreaCDword, 4, 2, Bytes({0x40, 0xE2, 0x01, 0x00}), 1), true);
    // The lookup must find the counter's entry and not append one, which the size check after it
    // confirms.
    EXPECT_EQ(stations.at(stations.FindOrAdd(1, AreaCDword, 4)).bytes,
              Bytes({0x40, 0xE2, 0x01, 0x00}));
    EXPECT_EQ(stations.size(), 3);
}

TEST_F(RegisterStoreTest, MultiStationStoreLeavesTheImageAlone)
{
    // A full copy, so that the comparison covers the whole image and not just the elements named
    // in the jobs.
    const std::unique_ptr<RegisterImage> before(new RegisterImage(*image));
    Store(Job(AreaD, 0, 2, Bytes({1, 2, 3, 4})), true);
    Store(Job(AreaX, 0, 2, Bytes({1, 1})), true);
    Store(Job(AreaCDword, 0, 2, Bytes({1, 2, 3, 4})), true);
    EXPECT_EQ(std::memcmp(before.get(), image.get(), sizeof(RegisterImage)), 0);
    // D0 and D1 take one entry each, the two X bits share one, and the counter takes one.
    EXPECT_EQ(stations.size(), 4);
}

TEST_F(RegisterStoreTest, FindOrAddAppendsFourZeroBytes)
{
    EXPECT_EQ(FindOrAddStationRegister(stations, 5, AreaD, 7), 0);
    EXPECT_EQ(FindOrAddStationRegister(stations, 5, AreaD, 8), 1);
    EXPECT_EQ(FindOrAddStationRegister(stations, 5, AreaD, 7), 0);
    EXPECT_EQ(stations.size(), 2);
    // A new entry has four bytes whatever its area. Storing a value replaces them with the area's
    // own width, as the one-byte and two-byte entries in the tests above show.
    EXPECT_EQ(stations.at(1).bytes, QByteArray(4, '\0'));
}

// Where each area's array sits inside the image, to tell a write outside it.
struct Span {
    size_t offset;
    size_t size;
};

// Offsets are in bytes from the start of the image. A number that is no area gives an empty span,
// so for it no byte at all may change.
Span ArraySpan(const RegisterImage &image, int32_t areaType)
{
    const auto *base = reinterpret_cast<const uint8_t *>(&image);
    const auto span = [base](const void *array, size_t size) {
        return Span{size_t(static_cast<const uint8_t *>(array) - base), size};
    };
    switch (areaType) {
    case AreaX: return span(image.x, sizeof image.x);
    case AreaY: return span(image.y, sizeof image.y);
    case AreaM: return span(image.m, sizeof image.m);
    case AreaS: return span(image.s, sizeof image.s);
    case AreaTBit: return span(image.tBit, sizeof image.tBit);
    case AreaCBit: return span(image.cBit, sizeof image.cBit);
    case AreaD: return span(image.d, sizeof image.d);
    case AreaTWord: return span(image.tWord, sizeof image.tWord);
    case AreaCWord: return span(image.cWord, sizeof image.cWord);
    case AreaCDword: return span(image.cDword, sizeof image.cDword);
    default: return Span{0, 0};
    }
}

// Whatever a job carries, a store touches only its own area's array, and there only the
// elements that lie in the area. Every byte around it is a sentinel.
TEST_F(RegisterStoreTest, NoStoreLeavesItsArray)
{
    // Start addresses on both sides of the area ends, and at the limits of int, where adding a
    // count would overflow.
    const int32_t addresses[] = {INT_MIN, INT_MIN + 1, -100000, -9,          -1,     0,    7,
                                 55,      56,          111,     199,         255,    1023, 4095,
                                 9999,    10000,       65535,   INT_MAX - 8, INT_MAX};
    const int32_t counts[] = {INT_MIN, -1, 0, 1, 2, 9, 16, 300, 20001, INT_MAX};
    const QByteArray data(20010 * 4, '\x01');  // covers more than any area holds
    // Runs past the area numbers at both ends, so jobs without a valid area are tried as well.
    for (int32_t areaType = -2; areaType <= 11; ++areaType) {
        for (int32_t address : addresses) {
            for (int32_t count : counts) {
                // Reset for each job, so a stray write is reported for the job that made it.
                std::memset(static_cast<void *>(image.get()), 0xA5, sizeof(RegisterImage));
                Store(Job(areaType, address, count, data));
                const Span own = ArraySpan(*image, areaType);
                const auto *bytes = reinterpret_cast<const uint8_t *>(image.get());
                size_t changedOutside = 0;
                for (size_t i = 0; i < sizeof(RegisterImage); ++i)
                    if ((i < own.offset || i >= own.offset + own.size) && bytes[i] != 0xA5)
                        ++changedOutside;
                // Stops at the first failing job, because going on could print a failure for each
                // of the many combinations.
                ASSERT_EQ(changedOutside, 0u)
                    << "area " << areaType << " address " << address << " count " << count;
            }
        }
    }
    EXPECT_EQ(stations.size(), 0);
}

// Inside the area, the elements a half-outside job covers are stored and the rest kept.
TEST_F(RegisterStoreTest, ClipsJobsReachingOutsideTheArea)
{
    // Elements -3 to -1 are skipped and 0 to 2 are set: 0x07.
    Store(Job(AreaM, -3, 6, QByteArray(6, '\x01')));
    EXPECT_EQ(image->m[0], 0x07);

    Store(Job(AreaM, 4093, 10, QByteArray(10, '\x01')));
    // M4093 to M4095 are bits 5 to 7 of the last byte, 0xE0.
    EXPECT_EQ(image->m[511], 0xE0);

    Store(Job(AreaD, 9998, 5, QByteArray(10, '\x01')));
    EXPECT_EQ(image->d[9997], 0);
    EXPECT_EQ(image->d[9998], 0x0101);
    EXPECT_EQ(image->d[9999], 0x0101);
    // Skipped elements still use up their data. D-2 and D-1 take the first four bytes, so D0 gets
    // 05 06 and not 01 02.
    Store(Job(AreaD, -2, 4, QByteArray::fromHex("0102030405060708")));
    EXPECT_EQ(image->d[0], 0x0605);  // low byte first
    EXPECT_EQ(image->d[1], 0x0807);
    EXPECT_EQ(image->d[2], 0);

    // Six halves are three counters, at index -1, 0 and 1, so index 2 must stay 0.
    Store(Job(AreaCDword, -1, 6, QByteArray(12, '\x02')));
    EXPECT_EQ(image->cDword[0], 0x02020202);
    EXPECT_EQ(image->cDword[1], 0x02020202);
    EXPECT_EQ(image->cDword[2], 0);

    // Address plus count overflows int in the first job and is -1 in the second. Both lie wholly
    // outside the area, so nothing is stored.
    Store(Job(AreaCWord, INT_MAX, INT_MAX, QByteArray(8, '\x03')));
    Store(Job(AreaCWord, INT_MIN, INT_MAX, QByteArray(8, '\x03')));
    for (int16_t v : image->cWord)
        EXPECT_EQ(v, 0);
}

TEST_F(RegisterStoreTest, MultiStationSkipsElementsOutsideTheArea)
{
    Store(Job(AreaD, -1, 3, QByteArray(6, '\x01')), true);
    Store(Job(AreaD, 9999, 3, QByteArray(6, '\x01')), true);
    Store(Job(AreaM, -8, 9, QByteArray(9, '\x01')), true);
    Store(Job(AreaCDword, 55, 4, QByteArray(8, '\x01')), true);
    Store(Job(12, 0, 3, QByteArray(6, '\x01')), true);
    Store(Job(AreaY, INT_MAX, INT_MAX, QByteArray(6, '\x01')), true);
    // D0 and D1 from the first job, then D9999, the M group at 0 and the last counter. The job for
    // area 12 and the one at INT_MAX add nothing.
    ASSERT_EQ(stations.size(), 5);
    EXPECT_EQ(stations.at(0).address, 0);
    EXPECT_EQ(stations.at(1).address, 1);
    EXPECT_EQ(stations.at(2).address, 9999);
    EXPECT_EQ(stations.at(3).areaType, int(AreaM));
    EXPECT_EQ(stations.at(3).address, 0);
    // Of M-8 to M0 only M0 exists, so just bit 0 is set.
    EXPECT_EQ(stations.at(3).bytes, Bytes({0x01}));
    EXPECT_EQ(stations.at(4).areaType, int(AreaCDword));
    EXPECT_EQ(stations.at(4).address, 55);
}

}  // namespace
