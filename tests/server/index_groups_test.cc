/*
 * Feeds read, write and read-write requests straight into a watch server in this process and
 * checks the result codes and bytes it answers for handles, names, uploads and sum-up reads. The
 * fixture maps two groups of memory and downloads one table; the tests turn symbol names into
 * handles, place values or pointers in the memory, and look at the answer, the memory or the
 * messages sent. Each test starts with a new server, but inside a test the table version, the
 * dynamic handles in use and the lock counts carry over from one step to the next. Properties are
 * tested with a server of their own that records the calls it receives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/symbol_tables.h"

namespace oxqel::test {
namespace {

// Copies the value as the host stores it. The tests compare the result with answers whose low byte
// comes first.
Bytes U32(uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
// Leaves out the terminating zero, which lets tests send a name that is ended by the length of the
// data alone.
Bytes Name(const std::string& n) { return Bytes(n.begin(), n.end()); }

// A served table over mapped memory: group 0x4020 holds the values, 0x4021 its bits.
class IndexGroups : public ::testing::Test {
protected:
    void SetUp() override {
        server.Map(kGroup, 2048);
        server.Map(kBitGroup, 256, true);
        SymbolTableBuilder b;
        b.Struct("ST_C").Member("C", "INT");
        b.Struct("ST_BITS").Bit("B0", 0).Bit("B3", 3);
        // The pointer takes 8 bytes and V the next 2; with padding the structure is 16 bytes long.
        b.Struct("ST_P").Member("P", "POINTER TO INT").Member("V", "INT");
        b.Array("ARR", "INT", {{1, 3}, {0, 1}});
        b.Symbol("MAIN.X", "INT", kGroup, 0);
        b.Symbol("MAIN.Y", "DINT", kGroup, 4).ReadOnly();
        b.Symbol("MAIN.L", "LREAL", kGroup, 8);
        b.Symbol("MAIN.A", "ARR", kGroup, 300);
        b.Symbol("MAIN.P", "POINTER TO INT", kGroup, 500);
        b.Symbol("MAIN.PS", "POINTER TO ST_C", kGroup, 520);
        b.Symbol("MAIN.SP", "ST_P", kGroup, 540);
        b.Symbol("MAIN.SB", "ST_BITS", kGroup, 100);
        b.Symbol("MAIN.S", "ST_C", kGroup, 200).Comment("a struct");
        // Offsets in the bit group count bits: 8 * 10 + 3 is bit 3 of byte 10, the mask 0x08.
        b.BitSymbol("MAIN.FLAG", kBitGroup, 8 * 10 + 3);
        // No memory is mapped for this group. The symbol can be found and gets a handle, but its
        // value has no place, which the tests need for kQelErrInvalidData.
        b.Symbol("MAIN.UNMAPPED", "INT", 0x5000, 0);
        // Tests depend on this number: entry 150 must exist and be free, entry 5000 must not
        // exist, and the upload information reports 200.
        b.SetMaxDynSymbols(200);
        ASSERT_EQ(server.Download(Built(b)), 0u);
        ASSERT_TRUE(server.sent.empty());
    }
    // A handle to a member, an element or a dereferenced pointer takes a dynamic entry, which
    // stays in use until it is released. Tests that compare nUsedDynSymbols have to count the
    // calls made here.
    uint32_t H(const std::string& name) { return HandleOf(server, name); }
    void Set16(uint32_t offs, uint16_t v) { std::memcpy(server.At(kGroup, offs), &v, 2); }
    // Stores a real address of this process, because the server follows the pointer in its own
    // memory.
    void SetPointer(uint32_t offs, void* target) {
        std::memcpy(server.At(kGroup, offs), &target, sizeof target);
    }
    Answer ReadHandle(uint32_t handle, uint32_t len) {
        return server.Read(kQelIgSymValueByHandle, handle, len);
    }

    TestWatchServer server;
};

TEST_F(IndexGroups, ValuesByHandle) {
    Set16(0, 0x1234);
    // A read is cut to the size of the value: 1 byte gives the low byte, and a room of 100 still
    // gives 2.
    EXPECT_EQ(ReadHandle(H("MAIN.X"), 2).data, (Bytes{0x34, 0x12}));
    EXPECT_EQ(ReadHandle(H("MAIN.X"), 1).data, (Bytes{0x34}));
    EXPECT_EQ(ReadHandle(H("MAIN.X"), 100).data.size(), 2u);
    // Element [2,1] of an array with bounds 1..3 and 0..1 is ((2 - 1) * 2 + 1) = 3 elements in, 6
    // bytes.
    Set16(300 + 6, 0x0506);
    EXPECT_EQ(ReadHandle(H("MAIN.A[2,1]"), 2).data, (Bytes{0x06, 0x05}));

    // The top byte of a handle is the version of the table, 1 after the first download. 0x00800000
    // marks a dynamic handle, and the low bits are the index. The table has 11 symbols, so static
    // index 500 is out of range, whereas dynamic index 150 is within the capacity of 200 but not
    // in use.
    struct Case {
        const char* what;
        uint32_t handle;
        uint32_t len;
        uint32_t result;
    } cases[] = {
        {"another version", 0x02000000, 2, kQelErrSymbolVersionInvalid},
        {"static beyond the counter", 0x01000000 | 500, 2, kQelErrInvalidIndexOffset},
        {"dynamic entry that is free", 0x01800000 | 150, 2, kQelErrSymbolNotFound},
        {"dynamic beyond the pools", 0x01800000 | 5000, 2, kQelErrSymbolNotFound},
        {"value that maps nowhere", H("MAIN.UNMAPPED"), 2, kQelErrInvalidData},
        {"bit asked for no byte", H("MAIN.FLAG"), 0, kQelErrInvalidSize},
    };
    for (const Case& c : cases) {
        const Answer a = ReadHandle(c.handle, c.len);
        EXPECT_EQ(a.result, c.result) << c.what;
        EXPECT_TRUE(a.data.empty()) << c.what;
    }
}

TEST_F(IndexGroups, WithoutATableEveryHandleIsUnknown) {
    server.QelClearSymbols();
    // Without a table there is no version to compare, so the answer is not found and not an
    // invalid version.
    EXPECT_EQ(ReadHandle(0x01000000, 2).result, kQelErrSymbolNotFound);
    EXPECT_EQ(server.Write(kQelIgSymValueByHandle, 0x01000000, {1}), kQelErrSymbolNotFound);
    EXPECT_EQ(server.ReadWriteName(kQelIgSymHandleByName, 4, "MAIN.X").result,
              kQelErrSymbolNotFound);
}

TEST_F(IndexGroups, AHandleOfAnEarlierDownloadAnswers0x711) {
    const uint32_t h = H("MAIN.X");
    SymbolTableBuilder b;
    b.Symbol("MAIN.X", "INT", kGroup, 0);
    ASSERT_EQ(server.Download(Built(b)), 0u);
    // MAIN.X has the same type and place in both tables, yet the old handle is refused: the
    // version in its top byte decides, before the index is looked at.
    EXPECT_EQ(ReadHandle(h, 2).result, kQelErrSymbolVersionInvalid);
    EXPECT_EQ(ReadHandle(H("MAIN.X"), 2).result, 0u);
}

TEST_F(IndexGroups, BitsAreReadAsOneByteAndWrittenUnderTheLock) {
    server.At(kBitGroup, 10)[0] = 0x08;
    // A bit is answered as a single byte, 0 or 1, even when 4 bytes are asked for. The second
    // value, 0xF7, has all bits set except bit 3 and must read as 0.
    EXPECT_EQ(ReadHandle(H("MAIN.FLAG"), 4).data, (Bytes{1}));
    server.At(kBitGroup, 10)[0] = 0xF7;
    EXPECT_EQ(ReadHandle(H("MAIN.FLAG"), 4).data, (Bytes{0}));
    // The lowest bit of the written byte counts: 3 sets the flag and turns 0xF7 into 0xFF, while 2
    // clears it again. The neighbouring bits have to survive, and as they share the byte, the
    // change is made under the lock. The count of 1 also shows that the reads above took none.
    EXPECT_EQ(server.Write(kQelIgSymValueByHandle, H("MAIN.FLAG"), {3}), 0u);
    EXPECT_EQ(server.At(kBitGroup, 10)[0], 0xFF);
    EXPECT_EQ(server.locks, 1);
    EXPECT_EQ(server.unlocks, 1);
    EXPECT_EQ(server.Write(kQelIgSymValueByHandle, H("MAIN.FLAG"), {2}), 0u);  // lowest bit
    EXPECT_EQ(server.At(kBitGroup, 10)[0], 0xF7);
    EXPECT_EQ(server.Write(kQelIgSymValueByHandle, H("MAIN.FLAG"), {1, 1}), kQelErrInvalidSize);
    // A bit member: bit 3 of the byte at 100, reached through index group 0x4021.
    server.At(kBitGroup, 100)[0] = 0x08;
    // Both members lie in the same byte, so reading 1 for B3 and 0 for B0 shows that the right bit
    // is picked: 100 * 8 + 3 = bit address 803.
    EXPECT_EQ(ReadHandle(H("MAIN.SB.B3"), 1).data, (Bytes{1}));
    EXPECT_EQ(ReadHandle(H("MAIN.SB.B0"), 1).data, (Bytes{0}));
}

TEST_F(IndexGroups, WritesByHandle) {
    Set16(0, 0x1234);
    EXPECT_EQ(server.Write(kQelIgSymValueByHandle, H("MAIN.X"), {0xAA}), 0u);
    EXPECT_EQ(server.At(kGroup, 0)[0], 0xAA);
    EXPECT_EQ(server.At(kGroup, 0)[1], 0x12);  // one byte written, the other kept
    // A pointer may not be written by a client, whether it is a symbol or a member, as a later
    // access would follow it. The member next to it is not affected. A write may be shorter than
    // the value but never longer.
    struct Case {
        const char* what;
        std::string name;
        Bytes data;
        uint32_t result;
    } cases[] = {
        {"longer than the value", "MAIN.X", {1, 2, 3}, kQelErrInvalidSize},
        {"read-only symbol", "MAIN.Y", {1}, kQelErrAccessDenied},
        {"member of nothing mapped", "MAIN.UNMAPPED", {1}, kQelErrInvalidData},
        {"a pointer", "MAIN.P", Bytes(8, 0), kQelErrAccessDenied},
        {"a pointer member", "MAIN.SP.P", Bytes(8, 0), kQelErrAccessDenied},
        {"the member beside it", "MAIN.SP.V", {7, 0}, 0},
        {"an element", "MAIN.A[3,1]", {9, 0}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server.Write(kQelIgSymValueByHandle, H(c.name), c.data), c.result) << c.what;
    }
    // Element [3,1] is ((3 - 1) * 2 + 1) * 2 = 10 bytes behind the start at 300.
    EXPECT_EQ(server.At(kGroup, 310)[0], 9);
    // Values longer than 4 bytes are copied under the lock.
    server.locks = server.unlocks = 0;
    EXPECT_EQ(server.Write(kQelIgSymValueByHandle, H("MAIN.L"), Bytes(8, 0x11)), 0u);
    EXPECT_EQ(ReadHandle(H("MAIN.L"), 8).data, Bytes(8, 0x11));
    // One lock for the write and one for the read of the same 8 bytes.
    EXPECT_EQ(server.locks, 2);
    EXPECT_EQ(server.unlocks, 2);
}

TEST_F(IndexGroups, AValueHoldingPointersIsWrittenAroundThem) {
    // MAIN.SP: P (8 bytes) at 540, V at 548.
    SetPointer(540, server.At(kGroup, 600));
    const Bytes before(server.At(kGroup, 540), server.At(kGroup, 548));
    // Covers the whole structure. The write succeeds and V takes its bytes, but the 8 bytes of the
    // pointer are left out, so a client can write a structure back without being able to redirect
    // the pointer in it.
    EXPECT_EQ(server.Write(kQelIgSymValueByHandle, H("MAIN.SP"), Bytes(16, 0x55)), 0u);
    EXPECT_EQ(Bytes(server.At(kGroup, 540), server.At(kGroup, 548)), before);
    EXPECT_EQ(Bytes(server.At(kGroup, 548), server.At(kGroup, 550)), (Bytes{0x55, 0x55}));
    // A shorter write keeps what it reaches of the pointer, and the pointer still leads there.
    EXPECT_EQ(server.Write(kQelIgSymValueByHandle, H("MAIN.SP"), Bytes(4, 0x66)), 0u);
    // Four bytes reach just the first half of the pointer. A half-replaced address would lead
    // anywhere, so this part is kept as well.
    EXPECT_EQ(Bytes(server.At(kGroup, 540), server.At(kGroup, 548)), before);
    // A raw write over the pointer's bytes knows no structure: refused whole.
    EXPECT_EQ(server.QelCheckClientWrite(server.client, kGroup, 544, 8), kQelErrAccessDenied);
    // The range 544 to 551 holds the second half of the pointer and V, and is refused although V
    // alone, at 548, may be written.
    EXPECT_EQ(server.QelCheckClientWrite(server.client, kGroup, 548, 2), 0u);
}

TEST_F(IndexGroups, PointerChainsAreFollowedOnEveryAccess) {
    Set16(600, 0x4242);
    SetPointer(500, server.At(kGroup, 600));
    // One handle is used for all the accesses that follow. It stands for the path and not for an
    // address: after the pointer moves from 600 to 700, the same handle reads the new target.
    const uint32_t h = H("MAIN.P^");
    EXPECT_EQ(ReadHandle(h, 2).data, (Bytes{0x42, 0x42}));
    EXPECT_EQ(server.Write(kQelIgSymValueByHandle, h, {0x01, 0x02}), 0u);
    EXPECT_EQ(server.At(kGroup, 600)[1], 0x02);
    SetPointer(500, server.At(kGroup, 700));
    Set16(700, 0x0707);
    EXPECT_EQ(ReadHandle(h, 2).data, (Bytes{0x07, 0x07}));
    // A null pointer is noticed at the time of access. The handle remains, and both directions
    // answer kQelErrNotPermitted.
    SetPointer(500, nullptr);
    EXPECT_EQ(ReadHandle(h, 2).result, kQelErrNotPermitted);
    EXPECT_EQ(server.Write(kQelIgSymValueByHandle, h, {1, 2}), kQelErrNotPermitted);

    Set16(800, 0x5151);
    SetPointer(520, server.At(kGroup, 800));
    // The member is found through the pointer: the address stored at 520, plus the offset 0 of C.
    // Below, the pointer is itself a member, and the same target is reached from there.
    EXPECT_EQ(ReadHandle(H("MAIN.PS^.C"), 2).data, (Bytes{0x51, 0x51}));
    SetPointer(540, server.At(kGroup, 800));
    EXPECT_EQ(ReadHandle(H("MAIN.SP.P^"), 2).data, (Bytes{0x51, 0x51}));
}

TEST_F(IndexGroups, InactiveHandlesAnswer0x722UntilReleased) {
    // Has to be a member, because a dynamic handle is what the server carries over an online
    // change.
    const uint32_t h = H("MAIN.S.C");
    SymbolTableBuilder b;
    b.Symbol("MAIN.X", "INT", kGroup, 0);
    b.SetMaxDynSymbols(200);
    // This makes the difference from a plain download, which turns old handles into an invalid
    // version. The new table has no MAIN.S, so the handle is kept but inactive. Its owner learns
    // that the symbol went away, and the entry is freed when the handle is released; after that
    // the answer is not found.
    b.SetOnlineChange(true);
    ASSERT_EQ(server.Download(Built(b)), 0u);
    EXPECT_EQ(ReadHandle(h, 2).result, kQelErrSymbolNotActive);
    EXPECT_EQ(server.Write(kQelIgSymValueByHandle, h, {1, 2}), kQelErrSymbolNotActive);
    EXPECT_EQ(server.Write(kQelIgSymReleaseHandle, 0, U32(h)), 0u);
    EXPECT_EQ(ReadHandle(h, 2).result, kQelErrSymbolNotFound);
}

TEST_F(IndexGroups, ReleaseForms) {
    const uint32_t h = H("MAIN.S.C");
    // The handle as data needs four bytes. {5, 0, 0, 1} is 0x01000005, a static handle, whose
    // release is accepted without effect on the dynamic entries; with 2 in the top byte it names
    // another version and is refused.
    EXPECT_EQ(server.Write(kQelIgSymReleaseHandle, 0, {1, 2}), kQelErrInvalidSize);
    EXPECT_EQ(server.Write(kQelIgSymReleaseHandle, 0, {0x05, 0, 0, 0x01}), 0u);  // static
    EXPECT_EQ(server.Write(kQelIgSymReleaseHandle, 0, {0x05, 0, 0, 0x02}),
              kQelErrSymbolVersionInvalid);
    EXPECT_EQ(server.Write(kQelIgSymReleaseHandle, h, {}), 0u);  // the handle as index offset
    // The first release freed the entry, so a second one finds nothing to release and must not
    // push a count below zero.
    EXPECT_EQ(server.Write(kQelIgSymReleaseHandle, h, {}), kQelErrInvalidIndexOffset);
    EXPECT_EQ(server.nUsedDynSymbols, 0u);
}

TEST_F(IndexGroups, HandleByNameAndItsExtendedAnswer) {
    // Names are found regardless of case, and both spellings give the same handle.
    const Answer four = server.ReadWriteName(kQelIgSymHandleByName, 4, "main.x");
    EXPECT_EQ(four.result, 0u);
    EXPECT_EQ(four.data, U32(H("MAIN.X")));
    // A name without its zero is taken as well.
    EXPECT_EQ(server.ReadWrite(kQelIgSymHandleByName, 0, 4, Name("MAIN.X")).data, four.data);

    // Room for more than the 4 bytes of a handle asks for the extended answer: 14 fixed bytes,
    // then the type name with its zero. For ST_C that is 14 + 5 = 19 bytes, with the size at byte
    // 4 and the length of the name at byte 12.
    const Answer ext = server.ReadWriteName(kQelIgSymHandleByName, 100, "MAIN.S.C");
    ASSERT_EQ(ext.result, 0u);
    ASSERT_EQ(ext.data.size(), 15u + 4);  // the root symbol's type ST_C
    const uint32_t h = TestWatchServer::Get(ext.data, 0);
    EXPECT_NE(h & kQelHandleDynamic, 0u);
    EXPECT_EQ(TestWatchServer::Get(ext.data, 4), 2u);
    EXPECT_EQ(ext.data[12], 4);
    EXPECT_EQ(std::string(ext.data.begin() + 14, ext.data.end()), std::string("ST_C\0", 5));
    // A base type has no datatype entry: the symbol's size and tag 0.
    const Answer base = server.ReadWriteName(kQelIgSymHandleByName, 100, "MAIN.Y");
    EXPECT_EQ(TestWatchServer::Get(base.data, 4), 4u);
    EXPECT_EQ(TestWatchServer::Get(base.data, 8), 0u);

    // Too small for the extended answer: 0x705, and no reference stays behind.
    const uint32_t used = server.nUsedDynSymbols;
    const Answer small = server.ReadWriteName(kQelIgSymHandleByName, 16, "MAIN.S.C");
    EXPECT_EQ(small.result, kQelErrInvalidSize);
    EXPECT_EQ(server.QelGetDynSymbolArrayEntry(h)->refCount, 1u);
    EXPECT_EQ(server.nUsedDynSymbols, used);
    EXPECT_EQ(server.ReadWriteName(kQelIgSymHandleByName, 3, "MAIN.X").result, kQelErrInvalidSize);
    EXPECT_EQ(server.ReadWriteName(kQelIgSymHandleByName, 4, "MAIN.NONE").result,
              kQelErrSymbolNotFound);
    // Index 4 is above the upper bound of 3. This has its own code, so a client can tell a wrong
    // index from a wrong name.
    EXPECT_EQ(server.ReadWriteName(kQelIgSymHandleByName, 4, "MAIN.A[4,0]").result,
              kQelErrInvalidArrayIndex);
}

TEST_F(IndexGroups, ValueAndInformationByName) {
    Set16(200, 0x0C0C);
    const Answer v = server.ReadWriteName(kQelIgSymValueByName, 2, "main.s.c");
    EXPECT_EQ(v.result, 0u);
    EXPECT_EQ(v.data, (Bytes{0x0C, 0x0C}));
    const Answer info = server.ReadWriteName(kQelIgSymInfoByName, 12, "MAIN.A[2,1]");
    // Three words: the group 0x4020, the offset 0x132 = 306, which is 300 + 6, and the size 2.
    EXPECT_EQ(info.data, (Bytes{0x20, 0x40, 0, 0, 0x32, 0x01, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(server.ReadWriteName(kQelIgSymInfoByName, 11, "MAIN.X").result, kQelErrInvalidSize);
    EXPECT_EQ(server.ReadWriteName(kQelIgSymValueByName, 2, "MAIN.NONE").result,
              kQelErrSymbolNotFound);
    EXPECT_EQ(server.nUsedDynSymbols, 0u);  // every temporary handle went back
}

TEST_F(IndexGroups, SymbolEntriesByName) {
    const Answer s = server.ReadWriteName(kQelIgSymEntryByName, 1000, "main.s");
    ASSERT_EQ(s.result, 0u);
    std::vector<const QelSymbolEntry*> entries;
    ASSERT_EQ(ReadSymbolEntries(s.data.data(), s.data.size(), entries), 0u);
    EXPECT_EQ(NameOf(entries[0]), "MAIN.S");
    // A room too small for the entry gets its first 10 bytes and no error, unlike the handle and
    // information requests, which answer kQelErrInvalidSize.
    EXPECT_EQ(server.ReadWriteName(kQelIgSymEntryByName, 10, "MAIN.S").data.size(), 10u);

    // An array element has no entry in the table, so one is made for the answer. It carries the
    // full path in upper case, the element's type and the offset 300 + 6.
    const Answer d = server.ReadWriteName(kQelIgSymEntryByName, 1000, "main.a[2,1]");
    ASSERT_EQ(d.result, 0u);
    ASSERT_EQ(ReadSymbolEntries(d.data.data(), d.data.size(), entries), 0u);
    const QelSymbolEntry* e = entries[0];
    EXPECT_EQ(NameOf(e), "MAIN.A[2,1]");
    EXPECT_EQ(std::string(e->TypeName()), "INT");
    EXPECT_EQ(e->Offset(), 306u);
    EXPECT_EQ(e->Size(), 2u);
    EXPECT_EQ(e->DataType(), 0x41u);

    const Answer p = server.ReadWriteName(kQelIgSymEntryByName, 1000, "MAIN.P^");
    ASSERT_EQ(p.result, 0u);
    ASSERT_EQ(ReadSymbolEntries(p.data.data(), p.data.size(), entries), 0u);
    EXPECT_EQ(NameOf(entries[0]), "MAIN.P^");
    EXPECT_EQ(std::string(entries[0]->TypeName()), "INT");
    EXPECT_EQ(entries[0]->DataType(), 2u);
    // The target of a pointer has no fixed group and offset, so the entry names the dereference
    // group. That group cannot be read directly; the value is reached by handle or name.
    EXPECT_EQ(entries[0]->Group(), kQelIgDerefPointer);
    EXPECT_EQ(server.nUsedDynSymbols, 0u);
}

TEST_F(IndexGroups, DatatypeEntriesByName) {
    const QelDatatypeEntry* t = server.QelGetTypeByName("ST_C", nullptr, 0);
    const Answer four = server.ReadWriteName(kQelIgDatatypeByName, 4, "st_c");
    // A room of exactly 4 asks for the length of the entry, so a client can fetch the whole with a
    // second request. Other sizes must hold the entire entry: 5 is refused.
    EXPECT_EQ(four.data, U32(t->EntryLength()));
    const Answer whole = server.ReadWriteName(kQelIgDatatypeByName, 1000, "ST_C");
    EXPECT_EQ(whole.data.size(), t->EntryLength());
    EXPECT_EQ(server.ReadWriteName(kQelIgDatatypeByName, 5, "ST_C").result, kQelErrInvalidSize);
    EXPECT_EQ(server.ReadWriteName(kQelIgDatatypeByName, 1000, "NOPE").result,
              kQelErrSymbolNotFound);
    // 500 characters without a terminating zero are refused as invalid data, while the short
    // unterminated name below is accepted.
    EXPECT_EQ(server.ReadWrite(kQelIgDatatypeByName, 0, 1000, Bytes(500, 'A')).result,
              kQelErrInvalidData);
    EXPECT_EQ(server.ReadWrite(kQelIgDatatypeByName, 0, 1000, Name("ST_C")).result, 0u);
}

TEST_F(IndexGroups, VersionUploadsAndTheirInformation) {
    EXPECT_EQ(server.Read(kQelIgSymVersion, 0, 1).data, (Bytes{1}));
    const OxQelSymbolData& d = *server.pSymbolData;
    const Answer all = server.Read(kQelIgSymUpload, 0, d.nSymSize);
    EXPECT_EQ(all.data.size(), d.nSymSize);
    EXPECT_EQ(server.Read(kQelIgSymUpload, 0, d.nSymSize - 1).result, kQelErrInvalidSize);
    // Index offset 1 selects one datatype, counted from 1, which is element 0 of the array. The
    // answer is as long as that entry, not as the room.
    EXPECT_EQ(server.Read(kQelIgDatatypeUpload, 1, 1000).data.size(),
              d.pDatatypeArray[0].pDatatype->EntryLength());
    const Answer info = server.Read(kQelIgSymUploadInfo, 0, 8);
    EXPECT_EQ(TestWatchServer::Get(info.data, 0), d.nSymbols);
    EXPECT_EQ(TestWatchServer::Get(info.data, 4), d.nSymSize);
    EXPECT_EQ(server.Read(kQelIgSymUploadInfo, 0, 7).result, kQelErrInvalidSize);

    // Called for its effect: it puts one dynamic entry in use, which the information below has to
    // count.
    H("MAIN.S.C");
    // From 24 to 63 bytes of room the answer is the short form of 24 bytes, and from 64 on the
    // full one. Both start with the same 24 bytes; 23 is too little for either.
    const Answer mid = server.Read(kQelIgSymUploadInfo2, 0, 63);
    ASSERT_EQ(mid.data.size(), 24u);
    EXPECT_EQ(TestWatchServer::Get(mid.data, 8), d.nDatatypes);
    EXPECT_EQ(TestWatchServer::Get(mid.data, 16), 200u);  // capacity of the pools
    EXPECT_EQ(TestWatchServer::Get(mid.data, 20), 1u);    // entries in use
    const Answer full = server.Read(kQelIgSymUploadInfo2, 0, 64);
    ASSERT_EQ(full.data.size(), 64u);
    EXPECT_EQ(Bytes(full.data.begin(), full.data.begin() + 24), mid.data);
    EXPECT_EQ(Bytes(full.data.begin() + 28, full.data.end()), Bytes(36, 0));
    EXPECT_EQ(server.Read(kQelIgSymUploadInfo2, 0, 23).result, kQelErrInvalidSize);
    // The entries in use went with the table.
    EXPECT_EQ(server.ShutdownWatchServer(), 0u);
    // Without a table the request still succeeds and reports zeros throughout, so a client can ask
    // before anything has been downloaded.
    EXPECT_EQ(server.Read(kQelIgSymUploadInfo2, 0, 64).data, Bytes(64, 0));
}

TEST_F(IndexGroups, FixedAnswersOfTheDereferenceAndSuccessGroups) {
    for (uint32_t ig : {kQelIgSuccess1, kQelIgSuccess2}) {
        // These groups answer success without data, although 4 bytes were asked for.
        const Answer a = server.Read(ig, 0, 4);
        EXPECT_EQ(a.result, 0u);
        EXPECT_TRUE(a.data.empty());
    }
    // The groups appear as the place of dereferenced values, but a request that names them carries
    // no path to follow. Reads, writes and read-writes are therefore refused alike.
    for (uint32_t ig : {kQelIgDerefPointer, kQelIgDerefReference}) {
        EXPECT_EQ(server.Read(ig, 0, 4).result, kQelErrNotPermitted);
        EXPECT_EQ(server.Write(ig, 0, {1}), kQelErrNotPermitted);
        EXPECT_EQ(server.ReadWrite(ig, 0, 4, {1}).result, kQelErrNotPermitted);
    }
}

TEST_F(IndexGroups, TheAddressOfAHandleIsItsPlaceInTheIndexGroup) {
    EXPECT_EQ(server.Read(kQelIgSymAddressByHandle, H("MAIN.A"), 4).data, U32(300));
    EXPECT_EQ(server.Read(kQelIgSymAddressByHandle, H("MAIN.A[2,1]"), 4).data, U32(306));
    EXPECT_EQ(server.Read(kQelIgSymAddressByHandle, H("MAIN.UNMAPPED"), 4).result,
              kQelErrInvalidData);
    // The target lies in mapped memory, and still no offset is given for a value behind a pointer.
    // A null pointer is found first and gives kQelErrNotPermitted instead.
    SetPointer(500, server.At(kGroup, 600));
    EXPECT_EQ(server.Read(kQelIgSymAddressByHandle, H("MAIN.P^"), 4).result,
              kQelErrServiceNotSupported);
    SetPointer(500, nullptr);
    EXPECT_EQ(server.Read(kQelIgSymAddressByHandle, H("MAIN.P^"), 4).result, kQelErrNotPermitted);
    EXPECT_EQ(server.Read(kQelIgSymAddressByHandle, H("MAIN.A"), 3).result, kQelErrInvalidSize);
}

// Two sum-up records: MAIN.Y (4 bytes) and MAIN.X (2 bytes) by handle.
Bytes Records(uint32_t first, uint32_t second, uint32_t firstLength = 4) {
    Bytes r;
    // Writes six words, which make two records of 12 bytes: group, handle and length. The first
    // length can be changed, so that the sum of both can be made too large.
    for (uint32_t v :
         {kQelIgSymValueByHandle, first, firstLength, kQelIgSymValueByHandle, second, 2u}) {
        const Bytes b = U32(v);
        r.insert(r.end(), b.begin(), b.end());
    }
    return r;
}

TEST_F(IndexGroups, SumUpReadsAnswerEveryValueInOneAnswer) {
    // The most value bytes one answer carries: the message's payload less result and length.
    constexpr uint32_t kMaxAnswer = (64u << 20) - 8;
    std::memcpy(server.At(kGroup, 4), "\x11\x22\x33\x44", 4);
    Set16(0, 0x5566);
    const Bytes records = Records(H("MAIN.Y"), H("MAIN.X"));
    // With index offset 0 the values come alone, and the room must be exactly 4 + 2 bytes.
    const Answer plain = server.ReadWrite(kQelIgSumUpRead, 0, 6, records);
    EXPECT_EQ(plain.result, 0u);
    EXPECT_EQ(plain.data, (Bytes{0x11, 0x22, 0x33, 0x44, 0x66, 0x55}));
    // An index offset equal to the number of records asks for the results in front: 2 * 4 + 6 = 14
    // bytes. The group with lengths puts a result and a length per record there, 2 * 8 + 6 = 22.
    const Answer results = server.ReadWrite(kQelIgSumUpRead, 2, 14, records);
    EXPECT_EQ(results.data, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x66, 0x55}));
    const Answer lengths = server.ReadWrite(kQelIgSumUpReadWithLengths, 2, 22, records);
    EXPECT_EQ(lengths.data, (Bytes{0, 0, 0, 0, 4, 0,    0,    0,    0,    0,    0,
                                   0, 2, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x66, 0x55}));

    // Each case is built to fail for one reason. The wrong count of 3 comes with a matching room
    // of 3 * 4 + 6 = 18. In the overflow case 0xFFFFFFFF + 2 would wrap to 1 in 32 bits. In the
    // last one the lengths add up to kMaxAnswer + 1, just as requested, so nothing but the size of
    // the answer is left to refuse.
    struct Case {
        const char* what;
        uint32_t ig;
        uint32_t io;
        uint32_t wanted;
        Bytes records;
        uint32_t result;
    } cases[] = {
        {"no records", kQelIgSumUpRead, 0, 0, {}, kQelErrInvalidSize},
        {"a partial record", kQelIgSumUpRead, 0, 6, Bytes(13, 0), kQelErrInvalidSize},
        {"wanted too little", kQelIgSumUpRead, 0, 5, records, kQelErrInvalidSize},
        {"wanted too much", kQelIgSumUpRead, 0, 7, records, kQelErrInvalidSize},
        {"results of the wrong count", kQelIgSumUpRead, 3, 18, records, kQelErrInvalidIndexOffset},
        {"lengths without results", kQelIgSumUpReadWithLengths, 0, 6, records,
         kQelErrInvalidIndexOffset},
        {"lengths that overflow 32 bits", kQelIgSumUpRead, 0, 0,
         Records(H("MAIN.Y"), H("MAIN.X"), 0xFFFFFFFF), kQelErrInvalidSize},
        // Its block would be as large as the request says; no message could carry the answer.
        {"an answer beyond one message", kQelIgSumUpRead, 0, kMaxAnswer + 1,
         Records(H("MAIN.Y"), H("MAIN.X"), kMaxAnswer - 1), kQelErrNoMemory},
    };
    for (const Case& c : cases) {
        const Answer a = server.ReadWrite(c.ig, c.io, c.wanted, c.records);
        EXPECT_EQ(a.result, c.result) << c.what;
        EXPECT_TRUE(a.data.empty()) << c.what;
    }
}

TEST_F(IndexGroups, AFailedSumUpValueIsItsResultOrTheAnswer) {
    // The first handle has static index 500, beyond the table, and fails; the second is valid.
    const Bytes records = Records(0x01000000 | 500, H("MAIN.X"));
    Set16(0, 0x5566);
    // Without results there is no place to report one failed value, so its code becomes the result
    // of the whole request and the good value is dropped too.
    const Answer without = server.ReadWrite(kQelIgSumUpRead, 0, 6, records);
    EXPECT_EQ(without.result, kQelErrInvalidIndexOffset);
    EXPECT_TRUE(without.data.empty());
    // The failed record shows 0x703 and keeps its length of 4 with four zero bytes, so the second
    // value stays at 16 + 4 = 20, where the requested lengths put it.
    const Answer with = server.ReadWrite(kQelIgSumUpReadWithLengths, 2, 22, records);
    EXPECT_EQ(with.result, 0u);
    EXPECT_EQ(with.data, (Bytes{0x03, 0x07, 0, 0, 4, 0, 0, 0, 0, 0,    0,
                                0,    2,    0, 0, 0, 0, 0, 0, 0, 0x66, 0x55}));
}

TEST_F(IndexGroups, AnswersToTheLoopbackAddressFillSubResults) {
    Set16(0, 0x5566);
    uint8_t room[8] = {};
    // Each element starts with the error 0x704, its room and the place for its data. An element
    // that gets no fitting answer simply keeps that error.
    QelSumUpSubResult sub[3] = {{0x704, 2, room}, {0x704, 1, room + 2}, {0x704, 4, room + 4}};
    server.SetSumUpSubResults(sub, 3);
    RovAddr_ loopback(kQelLoopbackNetId, 0);
    Bytes read(12);
    TestWatchServer::Put(read, 0, kQelIgSymValueByHandle);
    TestWatchServer::Put(read, 4, H("MAIN.X"));
    TestWatchServer::Put(read, 8, 2);
    // The second argument, the invoke id, selects the element that the answer goes to. Here it
    // takes the values 0, 1 and 2.
    server.QelIndication(loopback, 0, kQelCmdRead, 12, read.data());
    server.QelIndication(loopback, 1, kQelCmdRead, 12, read.data());  // 2 bytes into room for 1
    // Group, handle and length take 12 bytes, and one byte of data follows. MAIN.Y is read-only,
    // so this answer is a refusal, which must reach its element like any other and set the length
    // to 0.
    Bytes write(13);
    TestWatchServer::Put(write, 0, kQelIgSymValueByHandle);
    TestWatchServer::Put(write, 4, H("MAIN.Y"));
    TestWatchServer::Put(write, 8, 1);
    server.QelIndication(loopback, 2, kQelCmdWrite, 13, write.data());
    // The table is a local array, so the server must let go of it before the function ends. The
    // checks at the bottom also need a server that has none.
    server.SetSumUpSubResults(nullptr, 0);
    EXPECT_TRUE(server.sent.empty());  // nothing left the process
    EXPECT_EQ(sub[0].result, 0u);
    EXPECT_EQ(sub[0].length, 2u);
    EXPECT_EQ(room[0], 0x66);
    EXPECT_EQ(sub[1].result, 0x704u);  // did not fit: as it was
    EXPECT_EQ(sub[1].length, 1u);
    EXPECT_EQ(sub[2].result, kQelErrAccessDenied);
    EXPECT_EQ(sub[2].length, 0u);
    // Without a table of sub-results an answer to the loop-back address goes nowhere.
    EXPECT_EQ(server.QelReadWriteSumUpRes(0, 0, 0, nullptr), kQelErrInvalidParamValues);
    EXPECT_EQ(server.QelReadRes(loopback, 0, 0, 2, room),
              static_cast<int>(kQelErrInvalidParamValues));
    EXPECT_TRUE(server.sent.empty());
}

TEST_F(IndexGroups, ClientRegisteredQuery) {
    Bytes addr(8, 0);
    std::memcpy(addr.data(), &server.client, 8);
    EXPECT_EQ(server.ReadWrite(kQelIgClientRegistered, 0, 4, addr).data, U32(0));
    ASSERT_EQ(server.InitWatchServer(10000, 1), 0u);
    QelNotificationAttrib attrib{};
    attrib.dataLength = 2;
    attrib.transMode = QELTRANS_SERVERCYCLE;
    attrib.maxDelay = 100000;
    attrib.cycleTime = 100000;
    // Group, handle and the attributes from byte 8 on. The vector starts as zeros, so whatever the
    // attributes do not cover is sent as zero.
    Bytes add(40);
    TestWatchServer::Put(add, 0, kQelIgSymValueByHandle);
    TestWatchServer::Put(add, 4, H("MAIN.X"));
    std::memcpy(add.data() + 8, &attrib, sizeof attrib);
    // The watch is added on behalf of server.client, the address that the query names. The answer
    // changes from 0 to 1 through this alone.
    server.QelIndication(server.client, 9, kQelCmdAddDeviceNotification, 40, add.data());
    ASSERT_FALSE(server.sent.empty());
    EXPECT_EQ(TestWatchServer::Get(server.sent.back().payload, 0), 0u);  // registered
    EXPECT_EQ(server.ReadWrite(kQelIgClientRegistered, 0, 4, addr).data, U32(1));
    EXPECT_EQ(server.ReadWrite(kQelIgClientRegistered, 0, 4, Bytes(7, 0)).result,
              kQelErrInvalidSize);
}

TEST_F(IndexGroups, TheValueAccessOperations) {
    uint8_t b[8] = {};
    // The length works both ways: it holds the room before the call and the bytes delivered after
    // it, so it has to be set again before each read.
    uint32_t n = 8;
    EXPECT_EQ(server.QelGetWatchValue(kQelIgSymVersion, 0, n, b), 0u);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(b[0], 1);
    n = 0;
    EXPECT_EQ(server.QelGetWatchValue(kQelIgSymVersion, 0, n, b), kQelErrInvalidSize);
    n = 8;
    // 0x4020 is the group that MAIN.X lives in, but these operations do not take it directly. The
    // same value is reached a few lines below through its handle.
    EXPECT_EQ(server.QelGetWatchValue(0x4020, 0, n, b), kQelErrInvalidIndexGroup);
    EXPECT_EQ(server.QelSetWatchValue(0x4020, 0, 1, b), kQelErrInvalidIndexGroup);
    Set16(0, 0x0102);
    n = 8;
    EXPECT_EQ(server.QelGetWatchValue(kQelIgSymValueByHandle, H("MAIN.X"), n, b), 0u);
    EXPECT_EQ(n, 2u);
    uint8_t on = 0x40;  // any nonzero byte sets a bit here
    EXPECT_EQ(server.QelSetWatchValue(kQelIgSymValueByHandle, H("MAIN.FLAG"), 1, &on), 0u);
    // 0x40 has its lowest bit clear, so a write request with this byte would clear the flag. The
    // direct operation goes by zero or nonzero and sets bit 3.
    EXPECT_EQ(server.At(kBitGroup, 10)[0], 0x08);
    EXPECT_EQ(server.QelSetWatchValue(kQelIgSymValueByHandle, H("MAIN.UNMAPPED"), 1, &on),
              kQelErrInvalidData);
    EXPECT_EQ(server.QelSetWatchValue(kQelIgSymValueByHandle, H("MAIN.Y"), 1, &on),
              kQelErrAccessDenied);
    n = 4;
    // The default server has no properties and refuses them; a server that has some overrides this
    // operation, as PropertyServer does.
    EXPECT_EQ(server.QelGetWatchPropValue(0, 0, n, b), kQelErrServiceNotSupported);
}

TEST_F(IndexGroups, TheValueReadKeepsTheLengthItIsGivenAndZeroesWhatTheValueDoesNotFill) {
    Set16(200, 0x0102);                   // MAIN.S.C
    server.At(kBitGroup, 100)[0] = 0x08;  // MAIN.SB.B3 (bit address 803)
    server.At(kBitGroup, 10)[0] = 0x08;   // MAIN.FLAG
    server.At(kGroup, 202)[0] = 0xEE;     // the byte behind MAIN.S.C
    // The length that comes back depends on the kind of handle and not just on the size of the
    // value, so a caller cannot take it for the value's size.
    const struct {
        const char* name;
        uint32_t length;  // what comes back from a room of 6
        Bytes data;
    } cases[] = {
        {"MAIN.X", 2, {0x02, 0x01}},                // a static value: its size
        {"MAIN.FLAG", 6, {1, 0, 0, 0, 0, 0}},       // a static bit: the room kept
        {"MAIN.SB.B3", 1, {1}},                     // a dynamic bit: 1
        {"MAIN.S.C", 6, {0x02, 0x01, 0, 0, 0, 0}},  // a dynamic value: the room kept
    };
    Set16(0, 0x0102);
    for (const auto& c : cases) {
        uint8_t b[6];
        // The pattern differs from zero, so the zeros expected behind a value must have been
        // written by the server. With the 0xEE placed behind MAIN.S.C, it also shows that the
        // neighbouring memory is not handed out.
        std::memset(b, 0xAA, sizeof b);
        uint32_t n = sizeof b;
        EXPECT_EQ(server.QelGetWatchValue(kQelIgSymValueByHandle, H(c.name), n, b), 0u) << c.name;
        ASSERT_EQ(n, c.length) << c.name;
        EXPECT_EQ(Bytes(b, b + n), c.data) << c.name;
    }
}

// A server whose properties answer from a map of their own.
class PropertyServer : public TestWatchServer {
public:
    uint32_t QelGetWatchPropValue(uint32_t objectOffs, uint32_t tag, uint32_t& length,
                                  void* data) override {
        // Recorded before the size check, so refused reads count as calls too. The stored length
        // is the room offered, not the 4 bytes delivered.
        calls.push_back({objectOffs, tag, length});
        if (length < needed) return kQelErrInvalidSize;
        std::memcpy(data, "\x01\x02\x03\x04", 4);
        length = 4;
        return 0;
    }
    uint32_t QelSetWatchPropValue(uint32_t objectOffs, uint32_t tag, uint32_t length,
                                  void*) override {
        calls.push_back({objectOffs, tag, length});
        return 0;
    }
    struct Call {
        uint32_t objectOffs, tag, length;
    };
    std::vector<Call> calls;
    // Raising it makes the read demand more room than it fills, which lets a test drive the server
    // into asking again.
    uint32_t needed = 4;  // the room a read asks for
};

TEST(IndexGroupProperties, PropertiesGoThroughThePropertyOperations) {
    PropertyServer server;
    server.Map(kGroup, 64);
    SymbolTableBuilder b;
    b.Struct("ST_PROP").Member("V", "INT").Property("SPEED", "DINT").Tag(0x77);
    b.Symbol("MAIN.AXIS", "ST_PROP", kGroup, 16);
    b.SetMaxDynSymbols(10);
    ASSERT_EQ(server.Download(Built(b)), 0u);
    const uint32_t h = HandleOf(server, "MAIN.AXIS.SPEED");
    EXPECT_EQ(server.Read(kQelIgSymValueByHandle, h, 4).data, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(server.Write(kQelIgSymValueByHandle, h, {9, 9}), 0u);
    ASSERT_EQ(server.calls.size(), 2u);
    // The operation gets the offset of the structure that owns the property, 16 for MAIN.AXIS, and
    // the tag from the table. A property has no memory of its own.
    EXPECT_EQ(server.calls[0].objectOffs, 16u);
    EXPECT_EQ(server.calls[0].tag, 0x77u);
    // The length of the write is passed on unchanged, although the property is a DINT: checking it
    // is left to the property operation.
    EXPECT_EQ(server.calls[1].length, 2u);
    // Too small a room the first time: asked again with the room wanted.
    EXPECT_EQ(server.Read(kQelIgSymValueByHandle, h, 2).result, kQelErrInvalidSize);
    EXPECT_EQ(server.Read(kQelIgSymValueByHandle, h, 100).data.size(), 4u);
    // A value that needs more than the first room is read again into a block of the room wanted,
    // unless no message could carry that answer.
    server.needed = 100;
    EXPECT_EQ(server.Read(kQelIgSymValueByHandle, h, 200).data.size(), 4u);
    // The largest value that an answer can carry is 64 MiB less 8 bytes for result and length;
    // this is one byte more.
    const uint32_t beyond = (64u << 20) - 8 + 1;
    server.calls.clear();
    EXPECT_EQ(server.Read(kQelIgSymValueByHandle, h, beyond).result, kQelErrNoMemory);
    // The first, small room was tried and refused. The second call never came, as the size was
    // found too large before a block was requested for it.
    EXPECT_EQ(server.calls.size(), 1u);
}

}  // namespace
}  // namespace oxqel::test
