// CR3TpArchive: growing while storing, refilling from the start of the source while loading, the
// null source, skipping, Flush, copies, and the ends that a buffer without room must come to.
#include <gtest/gtest.h>
#include <oxqel/archive.h>
#include <oxqel/error_codes.h>

#include <cstdint>
#include <vector>

#include "archive/archive_support.h"

namespace {

using oxqel::test::Hex;
using oxqel::test::Stored;

// The positions, for checks the public interface does not show.
class Inspected : public CR3TpArchive {
public:
    using CR3TpArchive::CR3TpArchive;
    uint32_t Capacity() const { return capacity; }
};

TEST(R3TpArchive, StoringDoublesTheBufferAndKeepsTheBytes) {
    Inspected ar(nullptr, CQelArchive::modeStore, 4);
    ar << 0x04030201UL;
    EXPECT_EQ(ar.Capacity(), 4u);
    ar << 1.0;  // 4 more bytes need 8, then the last 4 need 16
    EXPECT_EQ(ar.Capacity(), 16u);
    EXPECT_EQ(Hex(Stored(ar)), "01 02 03 04 00 00 00 00 00 00 F0 3F");
    EXPECT_EQ(ar.GetResult(), 0u);
}

TEST(R3TpArchive, RefillStartsAgainAtTheSourcesFirstByte) {
    uint8_t source[6] = {1, 2, 3, 4, 5, 6};
    CR3TpArchive ar(source, CQelArchive::modeLoad, sizeof source);
    unsigned long ul = 0;
    short s = 0;
    ar >> ul >> s;
    EXPECT_EQ(ul, 0x04030201UL);
    EXPECT_EQ(s, 0x0605);
    ar >> s;
    EXPECT_EQ(s, 0x0201);
    EXPECT_EQ(ar.GetResult(), 0u);
}

TEST(R3TpArchive, UnreadBytesMoveToTheStartBeforeTheRefill) {
    uint8_t source[3] = {0xA1, 0xA2, 0xA3};
    CR3TpArchive ar(source, CQelArchive::modeLoad, sizeof source);
    unsigned short first = 0, second = 0;
    ar >> first;   // A1 A2, A3 left
    ar >> second;  // A3, then the refill's first byte
    EXPECT_EQ(first, 0xA2A1);
    EXPECT_EQ(second, 0xA1A3);
}

TEST(R3TpArchive, NullSourceReportsNoMemoryAndLeavesTheValue) {
    CR3TpArchive ar(nullptr, CQelArchive::modeLoad, 8);
    int value = 77;
    ar >> value;
    EXPECT_EQ(value, 77);
    EXPECT_EQ(ar.GetResult(), oxqel::kQelErrNoMemory);
    EXPECT_EQ(ar.BufferEmpty(), 1);
    ar >> value;  // nothing more happens once the result is set
    EXPECT_EQ(value, 77);
}

TEST(R3TpArchive, ReadWithoutDataSkipsTheBytes) {
    uint8_t source[5] = {1, 2, 3, 4, 5};
    CR3TpArchive ar(source, CQelArchive::modeLoad, sizeof source);
    char c = 0;
    ar >> c;
    ar.Read(nullptr, 3);
    EXPECT_EQ(ar.GetDataSize(), 4u);
    ar >> c;
    EXPECT_EQ(c, 5);
}

TEST(R3TpArchive, FlushDropsTheStoredBytesAndClearsTheResult) {
    CR3TpArchive ar(nullptr, CQelArchive::modeStore, 8);
    ar << 1 << 2;
    ASSERT_EQ(ar.GetDataSize(), 8u);
    ar.Flush();
    EXPECT_EQ(ar.GetDataSize(), 0u);
    EXPECT_EQ(ar.BufferEmpty(), 1);

    CR3TpArchive empty(nullptr, CQelArchive::modeLoad, 4);
    int v = 0;
    empty >> v;
    ASSERT_EQ(empty.GetResult(), oxqel::kQelErrNoMemory);
    empty.Flush();
    EXPECT_EQ(empty.GetResult(), 0u);
}

TEST(R3TpArchive, ACopyHasItsOwnBuffer) {
    CR3TpArchive original(nullptr, CQelArchive::modeStore, 8);
    original << static_cast<short>(0x1111);
    CR3TpArchive copy(original);
    copy << static_cast<short>(0x2222);
    original << static_cast<short>(0x3333);
    EXPECT_EQ(Hex(Stored(copy)), "11 11 22 22");
    EXPECT_EQ(Hex(Stored(original)), "11 11 33 33");

    CR3TpArchive assigned(nullptr, CQelArchive::modeStore, 2);
    assigned = copy;
    assigned << 'x';
    EXPECT_EQ(Hex(Stored(assigned)), "11 11 22 22 78");
    EXPECT_EQ(Hex(Stored(copy)), "11 11 22 22");
}

// Transfers that can get no room end with a result instead of asking for room forever.
struct NoRoomCase {
    const char* name;
    CQelArchive::Mode mode;
    uint32_t size;
    bool write;
    uint32_t result;
};

class NoRoom : public testing::TestWithParam<NoRoomCase> {};

TEST_P(NoRoom, EndsWithAResult) {
    uint8_t source[8] = {};
    CR3TpArchive ar(source, GetParam().mode, GetParam().size);
    int value = 5;
    if (GetParam().write) {
        ar << value;
    } else {
        ar >> value;
        EXPECT_EQ(value, 5);
    }
    EXPECT_EQ(ar.GetResult(), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Archives, NoRoom,
                         testing::Values(NoRoomCase{"StoringWithSizeZero", CQelArchive::modeStore,
                                                    0, true, oxqel::kQelErrInvalidSize},
                                         NoRoomCase{"LoadingWithSizeZero", CQelArchive::modeLoad, 0,
                                                    false, oxqel::kQelErrInvalidSize},
                                         NoRoomCase{"WritingIntoALoadingArchive",
                                                    CQelArchive::modeLoad, 4, true,
                                                    oxqel::kQelErrInvalidSize}),
                         [](const auto& info) { return std::string(info.param.name); });

// A capacity that cannot double within 32 bits is reported as out of memory.
class Huge : public CR3TpArchive {
public:
    Huge() : CR3TpArchive(nullptr, CQelArchive::modeStore, 4) {
        cursor = end;
        capacity = 0x80000000u;
    }
};

TEST(R3TpArchive, GrowthBeyond32BitsIsOutOfMemory) {
    Huge ar;
    ar << 'x';
    EXPECT_EQ(ar.GetResult(), oxqel::kQelErrNoMemory);
}

}  // namespace
