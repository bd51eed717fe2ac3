// The typed operators: each type's width and byte image, stored and loaded back, through an
// archive with room to spare; and CQelObject's two fields.
#include <gtest/gtest.h>
#include <oxqel/archive.h>
#include <oxqel/error_codes.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_support.h"

namespace {

using oxqel::test::Hex;
using oxqel::test::Stored;

struct OperatorCase {
    const char* name;
    std::function<void(CQelArchive&)> store;
    const char* bytes;
    // Loads the value back and tells whether it is the stored one.
    std::function<bool(CQelArchive&)> loadsBack;
};

template <typename T>
OperatorCase Case(const char* name, T value, const char* bytes) {
    return {name, [value](CQelArchive& ar) { ar << value; }, bytes,
            [value](CQelArchive& ar) {
                T back{};
                ar >> back;
                return std::memcmp(&back, &value, sizeof value) == 0;
            }};
}

const std::vector<OperatorCase>& OperatorCases() {
    static const std::vector<OperatorCase> cases = {
        Case("QelDataTypeId", QELTYPE_BIT, "21 00 00 00"),
        Case("long long", -2LL, "FE FF FF FF FF FF FF FF"),
        Case("bool true", true, "01"),
        Case("bool false", false, "00"),
        Case("double", 1.0, "00 00 00 00 00 00 F0 3F"),
        Case("float", -2.5f, "00 00 20 C0"),
        Case("unsigned long", 0x01020304UL, "04 03 02 01"),
        Case("long", -3L, "FD FF FF FF"),
        Case("unsigned short", static_cast<unsigned short>(0xBEEF), "EF BE"),
        Case("short", static_cast<short>(-2), "FE FF"),
        Case("char", 'A', "41"),
        Case("unsigned char", static_cast<unsigned char>(0xF0), "F0"),
        Case("unsigned int", 0xDEADBEEFu, "EF BE AD DE"),
        Case("int", -1, "FF FF FF FF"),
    };
    return cases;
}

class Operators : public testing::TestWithParam<OperatorCase> {};

TEST_P(Operators, WritesItsWidthLittleEndian) {
    CR3TpArchive ar(nullptr, CQelArchive::modeStore, 64);
    GetParam().store(ar);
    EXPECT_EQ(Hex(Stored(ar)), GetParam().bytes);
    EXPECT_EQ(ar.GetResult(), 0u);
}

TEST_P(Operators, LoadsWhatWasStored) {
    CR3TpArchive out(nullptr, CQelArchive::modeStore, 64);
    GetParam().store(out);
    std::vector<uint8_t> bytes = Stored(out);
    CR3TpArchive in(bytes.data(), CQelArchive::modeLoad, static_cast<uint32_t>(bytes.size()));
    EXPECT_TRUE(GetParam().loadsBack(in));
    EXPECT_EQ(in.GetResult(), 0u);
    EXPECT_EQ(in.BufferEmpty(), 1);
}

INSTANTIATE_TEST_SUITE_P(EveryType, Operators, testing::ValuesIn(OperatorCases()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

TEST(Archive, ValuesFollowEachOtherWithoutGaps) {
    CR3TpArchive ar(nullptr, CQelArchive::modeStore, 64);
    ar << static_cast<short>(1) << true << 1.0 << -1LL;
    EXPECT_EQ(Hex(Stored(ar)), "01 00 01 00 00 00 00 00 00 F0 3F FF FF FF FF FF FF FF FF");
    EXPECT_EQ(ar.GetDataSize(), 19u);
}

TEST(Archive, LongTravelsInFourBytes) {
    CR3TpArchive ar(nullptr, CQelArchive::modeStore, 64);
    ar << -0x7FFFFFFFL << 0xF0000001UL;
    EXPECT_EQ(Hex(Stored(ar)), "01 00 00 80 01 00 00 F0");
    std::vector<uint8_t> bytes = Stored(ar);
    CR3TpArchive in(bytes.data(), CQelArchive::modeLoad, 8);
    long l = 0;
    unsigned long ul = 0;
    in >> l >> ul;
    EXPECT_EQ(l, -0x7FFFFFFFL);
    EXPECT_EQ(ul, 0xF0000001UL);  // unsigned: not sign-extended
}

// A long that its 4-byte slot cannot hold would come back as another number: it is refused, and
// nothing after it is stored either.
TEST(Archive, LongOutsideItsSlotIsRefused) {
    const std::vector<std::function<void(CQelArchive&)>> stores = {
        [](CQelArchive& ar) { ar << 0x1122334455667788L; },
        [](CQelArchive& ar) { ar << -0x80000001L; },
        [](CQelArchive& ar) { ar << 0x100000000UL; },
    };
    for (size_t i = 0; i < stores.size(); ++i) {
        CR3TpArchive ar(nullptr, CQelArchive::modeStore, 64);
        ar << 1;
        stores[i](ar);
        ar << 2;
        EXPECT_EQ(ar.GetResult(), oxqel::kQelErrInvalidParamValues) << "case " << i;
        EXPECT_EQ(Hex(Stored(ar)), "01 00 00 00") << "case " << i;
    }
}

TEST(Archive, ModeBits) {
    CR3TpArchive store(nullptr, CQelArchive::modeStore | CQelArchive::modeNoFlushOnDelete, 4);
    EXPECT_EQ(store.IsStoring(), 1);
    EXPECT_EQ(store.IsLoading(), 0);
    uint8_t source[4] = {};
    CR3TpArchive load(source, CQelArchive::modeLoad, 4);
    EXPECT_EQ(load.IsStoring(), 0);
    EXPECT_EQ(load.IsLoading(), 1);
}

// A derived object sees its fields as Serialize left them.
class Fields : public CQelObject {
public:
    uint32_t First() const { return first; }
    uint32_t Second() const { return second; }
};

TEST(QelObject, StoresSecondThenFirst) {
    CR3TpArchive ar(nullptr, CQelArchive::modeStore, 16);
    Fields object;
    object.Serialize(ar);
    EXPECT_EQ(Hex(Stored(ar)), "01 00 00 00 00 00 00 00");
}

TEST(QelObject, LoadsSecondThenFirst) {
    uint8_t bytes[] = {7, 0, 0, 0, 9, 0, 0, 0};
    CR3TpArchive ar(bytes, CQelArchive::modeLoad, sizeof bytes);
    Fields object;
    object.Serialize(ar);
    EXPECT_EQ(object.Second(), 7u);
    EXPECT_EQ(object.First(), 9u);
}

}  // namespace
