// What clients may write: downloads only where allowed and from the own node, and no write over
// the bytes of read-only symbols, pointers and references, however the table lays them out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/symbol_tables.h"

namespace oxqel::test {
namespace {

// A table with every layout of protected bytes: read-only values and bits, a pointer and a
// reference, pointers inside structures, inside arrays of structures and arrays of arrays.
class ClientRules : public ::testing::Test {
protected:
    // Lays out the symbols whose offsets the tests use. ST_P has V at 0..3, padding, P at 8..15
    // and W at 16..17, and is padded to 24 bytes. ST_NEST holds its ST_P at 8, so the inner
    // pointer is at 16 and the size is 32.
    void SetUp() override {
        server.Map(kGroup, 4096);
        server.Map(kBitGroup, 512, true);
        SymbolTableBuilder b;
        b.Struct("ST_P").Member("V", "DINT").Member("P", "POINTER TO INT").Member("W", "INT");
        b.Struct("ST_NEST").Member("A", "INT").Member("IN", "ST_P");
        b.Array("T_PS", "ST_P", {{0, 9}});
        // The rows count from 1, so row 3 starts 2 × 240 bytes into MAIN.ROWS.
        b.Array("T_ROWS", "T_PS", {{1, 3}});
        b.Array("T_PTRS", "POINTER TO INT", {{1, 4}});
        b.Alias("T_PTR", "POINTER TO INT");
        b.Symbol("MAIN.RO", "DINT", kGroup, 0).ReadOnly();
        b.Symbol("MAIN.X", "DINT", kGroup, 4);
        b.Symbol("MAIN.P", "POINTER TO INT", kGroup, 8);
        b.Symbol("MAIN.S", "ST_P", kGroup, 16);         // P at 24..31
        b.Symbol("MAIN.NEST", "ST_NEST", kGroup, 64);   // IN.P at 64 + 8 + 8
        b.Symbol("MAIN.PS", "T_PS", kGroup, 128);       // 10 × 24 bytes, P at 8..15 of each
        b.Symbol("MAIN.ROWS", "T_ROWS", kGroup, 1024);  // 3 × 240 bytes
        b.Symbol("MAIN.PTRS", "T_PTRS", kGroup, 2048);  // 4 × 8 bytes
        b.Symbol("MAIN.AP", "T_PTR", kGroup, 2100);
        b.Symbol("MAIN.REF", "REFERENCE TO INT", kGroup, 2200);
        // Bit offsets are 8 × byte + bit over the same bytes as kGroup: this is bit 2 of byte 400,
        // and MAIN.BIT is bit 3 of that byte.
        b.BitSymbol("MAIN.ROBIT", kBitGroup, 8 * 400 + 2).ReadOnly();
        b.BitSymbol("MAIN.BIT", kBitGroup, 8 * 400 + 3);
        b.SetMaxDynSymbols(100);
        ASSERT_EQ(server.Download(Built(b)), 0u);
    }
    // Asks for the verdict alone, without writing: 0 allows the write, another value is the error
    // the client would get. For kBitGroup the offset counts bits.
    uint32_t Check(uint32_t group, uint32_t offset, uint32_t length) {
        return server.QelCheckClientWrite(server.client, group, offset, length);
    }

    TestWatchServer server;
};

// A raw write names only a place and a length, so one protected byte in its range refuses all of
// it. A length of 0 touches nothing and passes even at a protected offset.
TEST_F(ClientRules, RawWritesOverProtectedBytesAreRefused) {
    // The write across three elements covers 144..183 and so meets the pointer of element 1 at
    // 160..167, while the 12 bytes from 144 end at 155, before it. Bit 8 * 1 + 5 is 13, in byte 1
    // of MAIN.RO. The last case ends at 0x1FFFFFFEF, which does not fit 32 bits; an end that
    // wrapped round must not make the check fail.
    const struct {
        const char* what;
        uint32_t group, offset, length;
        uint32_t result;
    } cases[] = {
        {"a read-only value", kGroup, 0, 4, kQelErrAccessDenied},
        {"its last byte", kGroup, 3, 1, kQelErrAccessDenied},
        {"from before it into it", kGroup, 0, 8, kQelErrAccessDenied},
        {"the value beside it", kGroup, 4, 4, 0},
        {"nothing", kGroup, 0, 0, 0},
        {"a pointer", kGroup, 8, 8, kQelErrAccessDenied},
        {"one byte of it", kGroup, 15, 1, kQelErrAccessDenied},
        {"a structure's pointer member", kGroup, 24, 2, kQelErrAccessDenied},
        {"the members beside it", kGroup, 16, 8, 0},
        {"and after it", kGroup, 32, 2, 0},
        {"a pointer in a nested structure", kGroup, 64 + 16, 8, kQelErrAccessDenied},
        {"the nested structure's value", kGroup, 64 + 8, 8, 0},
        {"the pointer of element 7", kGroup, 128 + 7 * 24 + 8, 1, kQelErrAccessDenied},
        {"the values of element 7", kGroup, 128 + 7 * 24, 8, 0},
        {"from one element's W into the next's V", kGroup, 128 + 16, 12, 0},
        {"across three elements", kGroup, 128 + 16, 40, kQelErrAccessDenied},
        {"a pointer of row 3, element 9", kGroup, 1024 + 2 * 240 + 9 * 24 + 8, 8,
         kQelErrAccessDenied},
        {"its value", kGroup, 1024 + 2 * 240 + 9 * 24, 8, 0},
        {"an array of pointers", kGroup, 2048 + 3 * 8 + 7, 1, kQelErrAccessDenied},
        {"a pointer by an alias", kGroup, 2100, 8, kQelErrAccessDenied},
        {"a reference", kGroup, 2200, 1, kQelErrAccessDenied},
        {"another group", 0x5000, 0, 4096, 0},
        {"a read-only bit", kBitGroup, 8 * 400 + 2, 1, kQelErrAccessDenied},
        {"the bit beside it", kBitGroup, 8 * 400 + 3, 1, 0},
        {"the byte holding the read-only bit", kGroup, 400, 1, kQelErrAccessDenied},
        {"a bit of a read-only value", kBitGroup, 8 * 1 + 5, 1, kQelErrAccessDenied},
        {"a bit of a pointer", kBitGroup, 8 * 9, 1, kQelErrAccessDenied},
        {"a bit of a value", kBitGroup, 8 * 4, 1, 0},
        {"far beyond the groups' ends", kGroup, 0xFFFFFFF0, 0xFFFFFFFF, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Check(c.group, c.offset, c.length), c.result) << c.what;
    }
}

TEST_F(ClientRules, ARefusedWriteReachesNoHandler) {
    // The test server maps but does not serve raw writes: an allowed one reaches CQel (0x701).
    EXPECT_EQ(server.Write(kGroup, 0, {1, 0, 0, 0}), kQelErrAccessDenied);
    EXPECT_EQ(server.Write(kGroup, 4, {1, 0, 0, 0}), kQelErrServiceNotSupported);
    // The written part of a combined request meets the same check: bytes 8..15 hold MAIN.P and are
    // refused, bytes 4..7 hold MAIN.X and pass on.
    EXPECT_EQ(server.ReadWrite(kGroup, 8, 0, Bytes(8, 0)).result, kQelErrAccessDenied);
    EXPECT_EQ(server.ReadWrite(kGroup, 4, 0, Bytes(4, 0)).result, kQelErrServiceNotSupported);
}

// A write by handle names a symbol, so the server knows its type. Pointers inside the value keep
// their old bytes while the rest is written, and the call succeeds, unlike a raw write over the
// same bytes.
TEST_F(ClientRules, WritesByHandleKeepThePointersOfWhatTheyWrite) {
    uint8_t* memory = server.At(kGroup, 0);
    // Old and new bytes differ, so each byte shows afterwards whether it was kept or written.
    std::memset(memory + 128, 0x11, 240);  // MAIN.PS
    const Bytes written(240, 0x22);
    ASSERT_EQ(server.Write(kQelIgSymValueByHandle, HandleOf(server, "MAIN.PS"), written), 0u);
    for (uint32_t e = 0; e < 10; ++e) {
        const uint8_t* element = memory + 128 + 24 * e;
        EXPECT_EQ(Bytes(element, element + 8), Bytes(8, 0x22)) << e;        // V and padding
        EXPECT_EQ(Bytes(element + 8, element + 16), Bytes(8, 0x11)) << e;   // P kept
        EXPECT_EQ(Bytes(element + 16, element + 24), Bytes(8, 0x22)) << e;  // W
    }
    // An element, a nested structure and a whole array of arrays alike.
    ASSERT_EQ(server.Write(kQelIgSymValueByHandle, HandleOf(server, "MAIN.PS[3]"), Bytes(24, 0x33)),
              0u);
    // Element 3 starts at 128 + 72 = 200, so its pointer begins at 208 and its W at 216. The
    // pointer still has the first fill.
    EXPECT_EQ(memory[128 + 3 * 24 + 8], 0x11);
    EXPECT_EQ(memory[128 + 3 * 24 + 16], 0x33);
    ASSERT_EQ(server.Write(kQelIgSymValueByHandle, HandleOf(server, "MAIN.NEST"), Bytes(32, 0x44)),
              0u);
    // The pointer at 80 was never written and still reads 0, while V at 72 takes the new bytes.
    EXPECT_EQ(memory[64 + 16], 0);
    EXPECT_EQ(memory[64 + 8], 0x44);
    ASSERT_EQ(server.Write(kQelIgSymValueByHandle, HandleOf(server, "MAIN.ROWS"), Bytes(720, 0x55)),
              0u);
    // Second row, element 5: its pointer begins at 1024 + 240 + 120 + 8 = 1392. The byte before it
    // is padding and is written, which puts the border exactly at 1392.
    EXPECT_EQ(memory[1024 + 240 + 5 * 24 + 8], 0);
    EXPECT_EQ(memory[1024 + 240 + 5 * 24 + 7], 0x55);
    // A value that is a pointer stays refused (a reference is written through).
    const struct {
        const char* name;
        uint32_t length;
    } pointers[] = {{"MAIN.P", 8}, {"MAIN.S.P", 8}, {"MAIN.PTRS[2]", 8}, {"MAIN.AP", 8}};
    // Here nothing would remain to write once the pointer is kept, so the call is refused instead
    // of succeeding without effect.
    for (const auto& p : pointers) {
        EXPECT_EQ(
            server.Write(kQelIgSymValueByHandle, HandleOf(server, p.name), Bytes(p.length, 0)),
            kQelErrAccessDenied)
            << p.name;
    }
    // A writable bit in the byte of a read-only bit.
    EXPECT_EQ(server.Write(kQelIgSymValueByHandle, HandleOf(server, "MAIN.BIT"), {1}), 0u);
    // By handle the check goes by the single bit, so its neighbour above was writable, although a
    // raw write of byte 400 is refused.
    EXPECT_EQ(server.Write(kQelIgSymValueByHandle, HandleOf(server, "MAIN.ROBIT"), {1}),
              kQelErrAccessDenied);
}

TEST_F(ClientRules, BehindAPointerTheTypeDecidesWhatIsKept) {
    // MAIN.P points at an ST_P laid out in the memory at 3000.
    uint8_t* memory = server.At(kGroup, 0);
    // A real address in this process, stored as the value of the pointer at offset 8. The target
    // must stay in place while the pointer is followed.
    uint8_t* target = memory + 3000;
    std::memcpy(memory + 8, &target, sizeof target);
    std::memset(target, 0x11, 24);
    SymbolTableBuilder b;
    b.Struct("ST_P").Member("V", "DINT").Member("P", "POINTER TO INT").Member("W", "INT");
    // No symbol covers offset 3000, so what is kept there can only follow from the type ST_P, not
    // from a protected range.
    b.Symbol("MAIN.PP", "POINTER TO ST_P", kGroup, 8);
    b.SetMaxDynSymbols(100);
    ASSERT_EQ(server.Download(Built(b)), 0u);
    ASSERT_EQ(server.Write(kQelIgSymValueByHandle, HandleOf(server, "MAIN.PP^"), Bytes(24, 0x66)),
              0u);
    // V is written, P keeps the first fill and W is written, just as for an ST_P that is a symbol
    // itself.
    EXPECT_EQ(Bytes(target, target + 4), Bytes(4, 0x66));
    EXPECT_EQ(Bytes(target + 8, target + 16), Bytes(8, 0x11));
    EXPECT_EQ(Bytes(target + 16, target + 18), Bytes(2, 0x66));
    EXPECT_EQ(server.Write(kQelIgSymValueByHandle, HandleOf(server, "MAIN.PP^.P"), Bytes(8, 0)),
              kQelErrAccessDenied);
}

// Two conditions are tested one after the other: the switch set by AllowClientDownloads, then the
// client's net id against the server's own. The refused attempts come first, so that
// SymbolsAvailable can show they installed nothing.
TEST(ClientDownloads, AreRefusedUnlessAllowedAndThenTakenOnlyFromTheOwnNode) {
    TestWatchServer server;
    const Bytes table = PlainTable({"A"});
    server.AllowClientDownloads(0);
    EXPECT_EQ(server.ClientDownloadsAllowed(), 0);
    EXPECT_EQ(server.Download(table), kQelErrServiceNotSupported);
    EXPECT_EQ(server.SymbolsAvailable(), 0);
    server.AllowClientDownloads(1);
    EXPECT_EQ(server.ClientDownloadsAllowed(), 1);
    server.client = Addr(192, 168, 1, 3, 1, 1, 33000);  // another node
    EXPECT_EQ(server.Download(table), kQelErrAccessDenied);
    // Only the port differs from an ordinary client of this node; the port plays no part in the
    // check.
    server.client = Addr(192, 168, 1, 2, 1, 1, 40000);  // the own node, any port
    EXPECT_EQ(server.Download(table), 0u);
    EXPECT_NE(server.SymbolsAvailable(), 0);
    // A server that knows no node of its own takes no download at all.
    server.ownNetId = RovNetId_{};
    EXPECT_EQ(server.Download(table), kQelErrAccessDenied);
    // Installed by the server itself, a table needs no permission.
    server.AllowClientDownloads(0);
    const QelSymbolUpAndDownloadHeader2 h = QelSymbolUpAndDownloadHeader2::Read(table.data());
    // AllocSymbolData takes pointers to writable memory, and table is const. The symbols start
    // behind the 24 header bytes and fill nSymSize bytes; the third pointer is where they end.
    Bytes copy = table;
    OxQelSymbolData* data =
        server.AllocSymbolData(reinterpret_cast<QelSymbolUpAndDownloadHeader2*>(copy.data()),
                               copy.data() + 24, copy.data() + 24 + h.nSymSize);
    ASSERT_NE(data, nullptr);
    // Succeeds with client downloads off and no own node set, the two things that stop a client.
    EXPECT_EQ(server.QelSymbolDownload(data), 0u);
}

// The protected ranges must follow the table in pSymbolData at the time of the check, even when it
// was put there without QelSymbolDownload.
TEST(ClientRulesTable, ATableInstalledByOtherMeansIsProtectedAtItsFirstWrite) {
    TestWatchServer server;
    server.Map(kGroup, 64);
    SymbolTableBuilder b;
    b.Symbol("MAIN.RO", "DINT", kGroup, 0).ReadOnly();
    ASSERT_EQ(server.Download(Built(b)), 0u);
    // A derived server that swaps tables itself, past QelSymbolDownload.
    SymbolTableBuilder other;
    other.Symbol("MAIN.RO2", "DINT", kGroup, 8).ReadOnly();
    Bytes block = Built(other);
    const QelSymbolUpAndDownloadHeader2 h = QelSymbolUpAndDownloadHeader2::Read(block.data());
    OxQelSymbolData* data =
        server.AllocSymbolData(reinterpret_cast<QelSymbolUpAndDownloadHeader2*>(block.data()),
                               block.data() + 24, block.data() + 24 + h.nSymSize);
    ASSERT_NE(data, nullptr);
    // From here data holds the former table, which the server no longer refers to; the test must
    // free it itself below.
    std::swap(server.pSymbolData, data);
    // Offset 0 was read-only in the former table only, so it is free now, while offset 8 is
    // protected by the new one.
    EXPECT_EQ(server.QelCheckClientWrite(server.client, kGroup, 0, 4), 0u);
    EXPECT_EQ(server.QelCheckClientWrite(server.client, kGroup, 8, 4), kQelErrAccessDenied);
    server.FreeSymbolData(data);
    server.QelClearSymbols();
    // With the table gone nothing is protected: the write refused a moment ago is now allowed.
    EXPECT_EQ(server.QelCheckClientWrite(server.client, kGroup, 8, 4), 0u);
}

}  // namespace
}  // namespace oxqel::test
