// End to end through the table the server downloaded: handles, values by handle and by name,
// the extended handle answer, uploads, the sum-up reads and the combined services, from a
// blocking client in this process to the server process on either binding.
#include <gtest/gtest.h>
#include <oxqel/symbol_builder.h>

#include <string>

#include "server_process_fixture.h"

namespace oxqel::test {
namespace {

namespace proc = serverproc;
using Bytes = std::vector<uint8_t>;

Bytes U32s(std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words) {
        b.resize(b.size() + 4);
        le::Store32(b.data() + b.size() - 4, w);
    }
    return b;
}
Bytes NameBytes(const std::string& name) {
    Bytes b(name.begin(), name.end());
    b.push_back(0);
    return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::string ValueName(uint32_t i) {
    char name[16];
    std::snprintf(name, sizeof name, "MAIN.V%03u", i);
    return name;
}
uint32_t Word(const Bytes& b, size_t i) {
    return b.size() >= 4 * (i + 1) ? le::Load32(b.data() + 4 * i) : 0xDEADBEEF;
}

class SymbolServicesTest : public ServerProcessTest {};

TEST_P(SymbolServicesTest, ValuesByHandleAndByName) {
    Bytes got;
    const uint32_t value = Handle("MAIN.VALUE");
    ASSERT_EQ(WriteHandle(value, U32s({0x11223344})), 0);
    ASSERT_EQ(ReadHandle(value, 4, &got), 0);
    EXPECT_EQ(Word(got, 0), 0x11223344u);
    ASSERT_EQ(ReadWrite(kQelIgSymValueByName, 0, 4, NameBytes("main.value"), &got), 0);
    EXPECT_EQ(Word(got, 0), 0x11223344u) << "names are matched in upper case";

    // A member and an array element are dynamic handles.
    const uint32_t y = Handle("MAIN.POINT.Y");
    EXPECT_NE(y & kQelHandleDynamic, 0u);
    ASSERT_EQ(WriteHandle(y, U32s({7})), 0);
    ASSERT_EQ(ReadWrite(kQelIgSymValueByName, 0, 8, NameBytes("MAIN.POINT"), &got), 0);
    EXPECT_EQ(got, U32s({0, 7}));
    ASSERT_EQ(WriteHandle(Handle("MAIN.ARR[3]"), {0x34, 0x12}), 0);
    ASSERT_EQ(ReadWrite(kQelIgSymValueByName, 0, 8, NameBytes("MAIN.ARR"), &got), 0);
    EXPECT_EQ(got, (Bytes{0, 0, 0, 0, 0x34, 0x12, 0, 0}));

    EXPECT_EQ(WriteHandle(Handle("MAIN.LOCKED"), U32s({1})), kQelErrAccessDenied);
    ASSERT_EQ(ReadWrite(kQelIgSymValueByName, 0, 4, NameBytes("MAIN.NOPE"), &got),
              kQelErrSymbolNotFound);
    RovAddr_ server = Server();
    EXPECT_EQ(client->QelSyncWriteReq(server, kQelIgSymReleaseHandle, 0, 4, U32s({y}).data()), 0);
}

TEST_P(SymbolServicesTest, TheExtendedHandleAnswerDescribesTheType) {
    Bytes got;
    ASSERT_EQ(ReadWrite(kQelIgSymHandleByName, 0, 100, NameBytes("MAIN.POINT"), &got), 0);
    ASSERT_EQ(got.size(), 15u + 8);
    EXPECT_EQ(Word(got, 0), Handle("MAIN.POINT"));
    EXPECT_EQ(Word(got, 1), 8u) << "the size of ST_POINT";
    EXPECT_EQ(le::Load16(got.data() + 12), 8u);
    EXPECT_STREQ(reinterpret_cast<const char*>(got.data() + 14), "ST_POINT");
}

TEST_P(SymbolServicesTest, SymbolsAndDatatypesUploadAsDownloaded) {
    Bytes info;
    RovAddr_ server = Server();
    info.resize(64);
    uint32_t count = 0;
    ASSERT_EQ(client->QelSyncReadReq(server, kQelIgSymUploadInfo2, 0, 64, info.data(), count), 0);
    ASSERT_EQ(count, 64u);
    const uint32_t nSymbols = Word(info, 0), nSymSize = Word(info, 1);
    const uint32_t nDatatypes = Word(info, 2), nDatatypeSize = Word(info, 3);
    EXPECT_EQ(nSymbols, 5 + proc::kValues);
    EXPECT_EQ(nDatatypes, 2u);

    Bytes symbols(nSymSize), datatypes(nDatatypeSize);
    ASSERT_EQ(client->QelSyncReadReq(server, kQelIgSymUpload, 0, nSymSize, symbols.data(), count),
              0);
    EXPECT_EQ(count, nSymSize);
    std::vector<const QelSymbolEntry*> entries;
    ASSERT_EQ(ReadSymbolEntries(symbols.data(), symbols.size(), entries), 0u);
    ASSERT_EQ(entries.size(), nSymbols);
    EXPECT_STREQ(entries.front()->Name(), "MAIN.ARR");
    bool found = false;
    for (const QelSymbolEntry* e : entries) {
        if (std::string(e->Name()) != "MAIN.VALUE") continue;
        found = true;
        EXPECT_EQ(e->Group(), proc::kIgMemory);
        EXPECT_EQ(e->Offset(), proc::kValueOffset);
        EXPECT_STREQ(e->Comment(), "set by clients");
    }
    EXPECT_TRUE(found);

    ASSERT_EQ(client->QelSyncReadReq(server, kQelIgDatatypeUpload, 0, nDatatypeSize,
                                     datatypes.data(), count),
              0);
    std::vector<const QelDatatypeEntry*> types;
    ASSERT_EQ(ReadDatatypeEntries(datatypes.data(), count, types), 0u);
    ASSERT_EQ(types.size(), 2u);
    EXPECT_STREQ(types[0]->Name(), "ARR_T");
    EXPECT_STREQ(types[1]->Name(), "ST_POINT");
    EXPECT_EQ(types[1]->SubItems(), 2u);
}

TEST_P(SymbolServicesTest, SumUpReadsAnswerResultsAndValuesInRecordOrder) {
    const Bytes records = U32s({kQelIgSymValueByHandle, Handle(ValueName(0)), 4,
                                kQelIgSymValueByHandle, Handle(ValueName(1)), 4});
    Bytes got;
    ASSERT_EQ(ReadWrite(kQelIgSumUpRead, 0, 8, records, &got), 0);
    EXPECT_EQ(got, U32s({1000, 1001}));
    ASSERT_EQ(ReadWrite(kQelIgSumUpRead, 2, 16, records, &got), 0);
    EXPECT_EQ(got, U32s({0, 0, 1000, 1001}));
    ASSERT_EQ(ReadWrite(kQelIgSumUpReadWithLengths, 2, 24, records, &got), 0);
    EXPECT_EQ(got, U32s({0, 4, 0, 4, 1000, 1001}));
    EXPECT_EQ(ReadWrite(kQelIgSumUpReadWithLengths, 2, 23, records, &got), kQelErrInvalidSize);
}

// CQelR3 serves the combined services; on CQelWnd their index groups reach the watch server,
// which does not serve them.
TEST_P(SymbolServicesTest, CombinedServicesWithTheirLengthChecks) {
    Bytes reads;
    for (uint32_t i = 0; i < 4; ++i)
        reads = reads + U32s({kQelIgSymValueByHandle, Handle(ValueName(i)), 4});
    Bytes got;
    if (Window()) {
        EXPECT_EQ(ReadWrite(kQelIgCombinedRead, 4, 48, reads, &got), kQelErrServiceNotSupported);
        return;
    }
    ASSERT_EQ(ReadWrite(kQelIgCombinedRead, 4, 48, reads, &got), 0);
    EXPECT_EQ(got, U32s({0, 4, 0, 4, 0, 4, 0, 4, 1000, 1001, 1002, 1003}));
    EXPECT_EQ(ReadWrite(kQelIgCombinedRead, 4, 47, reads, &got), kQelErrInvalidSize);
    EXPECT_EQ(ReadWrite(kQelIgCombinedRead, 4, 48, reads + Bytes{0}, &got), kQelErrInvalidSize);
    EXPECT_EQ(ReadWrite(kQelIgCombinedRead, 5, 64, reads, &got), kQelErrInvalidSize);

    const Bytes writes =
        U32s({kQelIgSymValueByHandle, Handle(ValueName(10)), 4, kQelIgSymValueByHandle,
              Handle("MAIN.LOCKED"), 4, kQelIgSymValueByHandle, Handle(ValueName(11)), 4}) +
        U32s({10, 20, 11});
    EXPECT_EQ(ReadWrite(kQelIgCombinedWrite, 3, 12, writes + Bytes{0}, &got), kQelErrInvalidSize);
    ASSERT_EQ(ReadWrite(kQelIgCombinedWrite, 3, 12, writes, &got), 0);
    EXPECT_EQ(got, U32s({0, kQelErrAccessDenied, 0}));

    // Read-writes by name: the written data of each entry is its name.
    const Bytes n10 = NameBytes(ValueName(10)), n11 = NameBytes(ValueName(11));
    const Bytes byName = U32s({kQelIgSymValueByName, 0, 4, static_cast<uint32_t>(n10.size()),
                               kQelIgSymValueByName, 0, 4, static_cast<uint32_t>(n11.size())}) +
                         n10 + n11;
    ASSERT_EQ(ReadWrite(kQelIgCombinedReadWrite, 2, 24, byName, &got), 0);
    EXPECT_EQ(got, U32s({0, 4, 0, 4, 10, 11}));
    EXPECT_EQ(ReadWrite(kQelIgCombinedReadWrite, 2, 23, byName, &got), kQelErrInvalidSize);
}

INSTANTIATE_TEST_SUITE_P(Bindings, SymbolServicesTest, ::testing::Values("r3", "wnd"));

}  // namespace
}  // namespace oxqel::test
