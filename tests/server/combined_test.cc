// The combined services of CQelR3 against a real oxrouter: a blocking client sends combined
// write, read-write and read requests to a server of memory in this process.
#include <gtest/gtest.h>
#include <oxqel/byte_order.h>
#include <oxqel/symbol_builder.h>

#include <string>

#include "server_fixture.h"

namespace oxqel::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends four bytes, low byte first. The old size is taken as an offset before the resize,
// because growing the vector may move its storage and leave an earlier pointer dangling.
void Put32(Bytes& b, uint32_t v) {
    const size_t at = b.size();
    b.resize(at + 4);
    le::Store32(b.data() + at, v);
}

// The written data of a combined request: entries, then data.
struct Request {
    // Counts entries, not bytes. Send passes it as the index offset unless a test gives another
    // number.
    uint32_t n = 0;
    Bytes written;

    // Appends one entry and counts it. The number of fields is not checked: the tests give three
    // words (12 bytes) for a combined read or write and four (16 bytes) for a read-write. Entries
    // have to be added before Data, since both append at the end and the server expects the
    // entries first.
    Request& Entry(std::initializer_list<uint32_t> fields) {
        for (uint32_t f : fields) Put32(written, f);
        ++n;
        return *this;
    }
    Request& Data(const Bytes& bytes) {
        written.insert(written.end(), bytes.begin(), bytes.end());
        return *this;
    }
};

// The result stays -1 until Send has filled it, so an unused reply cannot pass for a success.
struct Reply {
    int32_t result = -1;
    Bytes data;
    // Reads the word at byte 4 * i; Word(3), for example, needs at least 16 bytes. A missing word
    // comes back as 0xDEADBEEF, so a short answer fails a comparison instead of reading past the
    // vector.
    uint32_t Word(size_t i) const {
        return data.size() >= 4 * (i + 1) ? le::Load32(data.data() + 4 * i) : 0xDEADBEEF;
    }
};

class CombinedTest : public BindingTest<R3Binding> {
protected:
    void SetUp() override {
        BindingTest<R3Binding>::SetUp();
        Make(1100);
        // Gives each byte its own offset modulo 256 as value, so a test can tell from the bytes of
        // an answer which place they came from.
        for (size_t i = 0; i < server->memory.size(); ++i)
            server->memory[i] = static_cast<uint8_t>(i);
        client = Client();
    }
    // Sends a combined request with room for readLength bytes (and the written length given, or
    // the request's own).
    Reply Send(uint32_t indexGroup, const Request& r, uint32_t readLength,
               uint32_t n = 0xFFFFFFFF) {
        // The vector is sized before the call because the client writes straight into it.
        // Afterwards it shrinks to the count received, or to nothing on an error, so that the size
        // of the data is itself something to check.
        Reply reply;
        reply.data.resize(readLength);
        uint32_t count = 0;
        RovAddr_ target = ServerAddr();
        // The entry count travels as the index offset. The default 0xFFFFFFFF stands for the
        // request's own count; any other value is sent as given, even when it contradicts the
        // written bytes.
        reply.result = client->QelSyncReadWriteReq(
            target, indexGroup, n == 0xFFFFFFFF ? r.n : n, readLength, reply.data.data(),
            static_cast<uint32_t>(r.written.size()), r.written.data(), count);
        reply.data.resize(reply.result == 0 ? count : 0);
        return reply;
    }
    // Copies the bytes, so a later request does not change what was taken. The range is not
    // checked: at + n must not pass the end of the memory.
    Bytes Memory(size_t at, size_t n) const {
        return Bytes(server->memory.begin() + static_cast<long>(at),
                     server->memory.begin() + static_cast<long>(at + n));
    }

    std::unique_ptr<CQelSync> client;
};

// The room is two pairs of result and length, 2 * 8 = 16 bytes, plus 4 + 2 bytes of data, 22 in
// all. The data starts at byte 16, behind the last pair, without gaps between entries.
TEST_F(CombinedTest, ACombinedReadAnswersPairsThenTheDataOfEveryEntry) {
    Request r;
    r.Entry({kIgMemory, 0, 4}).Entry({kIgMemory, 8, 2});
    const Reply ok = Send(kQelIgCombinedRead, r, 22);
    ASSERT_EQ(ok.result, 0);
    ASSERT_EQ(ok.data.size(), 22u);
    EXPECT_EQ(ok.Word(0), 0u);
    EXPECT_EQ(ok.Word(1), 4u);
    EXPECT_EQ(ok.Word(2), 0u);
    EXPECT_EQ(ok.Word(3), 2u);
    EXPECT_EQ(Bytes(ok.data.begin() + 16, ok.data.end()), (Bytes{0, 1, 2, 3, 8, 9}));
}

// Requests whose lengths do not match their entries are refused whole.
TEST_F(CombinedTest, LengthsThatDoNotMatchTheEntriesAreAnswered0x705) {
    // Exactly the data that the three write entries below ask for: 1 + 2 + 4 bytes.
    const Bytes seven(7, 0xEE);
    // The count n stands beside the request because some cases claim more entries than were
    // written.
    struct Case {
        const char* name;
        uint32_t indexGroup;
        Request request;
        uint32_t readLength;
        uint32_t n;
    };
    // Most cases miss a valid length by a single byte. The two reads need 2 * 8 + 6 = 22 bytes of
    // room and get 21; three writes need 3 * 4 = 12 bytes for their results and get 11; a
    // read-write of 4 bytes needs 8 + 4 = 12 and gets 11.
    const Case cases[] = {
        {"read: room one byte short", kQelIgCombinedRead,
         Request().Entry({kIgMemory, 0, 4}).Entry({kIgMemory, 8, 2}), 21, 2},
        {"read: nothing written", kQelIgCombinedRead, Request(), 64, 0},
        {"read: not a multiple of 12", kQelIgCombinedRead,
         Request().Entry({kIgMemory, 0, 4}).Data({0}), 64, 1},
        {"read: more entries than written", kQelIgCombinedRead,
         Request().Entry({kIgMemory, 0, 4}).Entry({kIgMemory, 4, 4}), 64, 3},
        {"write: one data byte too many", kQelIgCombinedWrite,
         Request()
             .Entry({kIgMemory, 0, 1})
             .Entry({kIgMemory, 1, 2})
             .Entry({kIgMemory, 3, 4})
             .Data(seven)
             .Data({0}),
         12, 3},
        {"write: one data byte short", kQelIgCombinedWrite,
         Request()
             .Entry({kIgMemory, 0, 1})
             .Entry({kIgMemory, 1, 2})
             .Entry({kIgMemory, 3, 4})
             .Data({1, 2, 3, 4, 5, 6}),
         12, 3},
        {"write: fewer bytes than the entries", kQelIgCombinedWrite,
         Request().Entry({kIgMemory, 0, 0}), 64, 2},
        {"write: no room for the results", kQelIgCombinedWrite,
         Request()
             .Entry({kIgMemory, 0, 1})
             .Entry({kIgMemory, 1, 2})
             .Entry({kIgMemory, 3, 4})
             .Data(seven),
         11, 3},
        {"read-write: write data short", kQelIgCombinedReadWrite,
         Request().Entry({kIgMemory, 0, 4, 2}).Data({1}), 64, 1},
        {"read-write: room short", kQelIgCombinedReadWrite, Request().Entry({kIgMemory, 0, 4, 0}),
         11, 1},
        {"read-write: fewer bytes than the entries", kQelIgCombinedReadWrite,
         Request().Entry({kIgMemory, 0, 4, 0}), 64, 2},
    };
    // Several refused writes carry data that differs from what the memory holds at their offsets,
    // so carrying out even one entry before the length check would show in the comparison after
    // the loop.
    const Bytes before = server->memory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Send(c.indexGroup, c.request, c.readLength, c.n).result, kQelErrInvalidSize);
    }
    EXPECT_EQ(server->memory, before) << "nothing of a refused request is done";
}

// The request is 3 * 12 bytes of entries and 1 + 2 + 4 bytes of data, 43 in all, and the answer is
// one word per entry. The third write would cover 61 to 64, one byte beyond the 64 bytes of
// memory. It fails alone: the two before it are done, and bytes 61 to 63 keep their values, so it
// is not cut to fit either.
TEST_F(CombinedTest, ACombinedWriteNeedsItsDataExactlyAndAnswersOneResultPerEntry) {
    Request r;
    r.Entry({kIgMemory, 0, 1}).Entry({kIgMemory, 10, 2}).Entry({kIgMemory, 61, 4});
    r.Data({0xA1, 0xB1, 0xB2, 0xC1, 0xC2, 0xC3, 0xC4});
    ASSERT_EQ(r.written.size(), 43u);
    const Reply reply = Send(kQelIgCombinedWrite, r, 12);
    ASSERT_EQ(reply.result, 0);
    ASSERT_EQ(reply.data.size(), 12u);
    EXPECT_EQ(reply.Word(0), 0u);
    EXPECT_EQ(reply.Word(1), 0u);
    EXPECT_EQ(reply.Word(2), kQelErrInvalidSize) << "the third runs past the memory";
    EXPECT_EQ(Memory(0, 1), Bytes{0xA1});
    EXPECT_EQ(Memory(10, 2), (Bytes{0xB1, 0xB2}));
    EXPECT_EQ(Memory(61, 3), (Bytes{61, 62, 63}));
}

// Offset 200 lies outside the memory, so the first pair holds an error and length 0. The answer is
// 16 + 0 + 2 = 18 bytes although 22 were allowed, and the second entry's data moves to byte 16. A
// reader has to add up the answered lengths, not the requested ones.
TEST_F(CombinedTest, AFailedEntryTakesNoRoomAndTheNextDataFollowsThePairs) {
    Request r;
    r.Entry({kIgMemory, 200, 4}).Entry({kIgMemory, 8, 2});
    const Reply reply = Send(kQelIgCombinedRead, r, 22);
    ASSERT_EQ(reply.result, 0);
    ASSERT_EQ(reply.data.size(), 18u);
    EXPECT_EQ(reply.Word(0), kQelErrInvalidIndexOffset);
    EXPECT_EQ(reply.Word(1), 0u);
    EXPECT_EQ(reply.Word(3), 2u);
    EXPECT_EQ(Bytes(reply.data.begin() + 16, reply.data.end()), (Bytes{8, 9}));
}

// The first entry writes one byte at offset 60 and then reads up to 8 from there; 0x77 at the
// front of its data shows that the write comes before the read. It gets 4 bytes, so the second
// entry's data starts at 16 + 4 = 20 instead of 24, and the answer is 22 of the 26 bytes allowed.
TEST_F(CombinedTest, AShortSubReadMovesTheNextEntrysDataUp) {
    Request r;
    r.Entry({kIgMemory, 60, 8, 1}).Entry({kIgMemory, 0, 2, 0}).Data({0x77});
    const Reply reply = Send(kQelIgCombinedReadWrite, r, 16 + 10);
    ASSERT_EQ(reply.result, 0);
    ASSERT_EQ(reply.data.size(), 16u + 6);
    EXPECT_EQ(reply.Word(1), 4u) << "only 4 bytes were left at offset 60";
    EXPECT_EQ(reply.Word(3), 2u);
    EXPECT_EQ(Bytes(reply.data.begin() + 16, reply.data.end()), (Bytes{0x77, 61, 62, 63, 0, 1}));
}

// A sub-request that is not answered, or whose answer does not fit, keeps 0x704 and its room,
// which goes out as zeros.
TEST_F(CombinedTest, UnansweredAndOversizedSubReadsKeep0x704AndZeroedRoom) {
    // Unlike an entry that fails with an answer, these keep their requested length of 3. The
    // second entry's byte therefore stays at 16 + 3 = 19, behind three zeros, and the answer has
    // its full 20 bytes.
    for (const uint32_t group : {kIgSilent, kIgOversized}) {
        SCOPED_TRACE(group);
        Request r;
        r.Entry({group, 0, 3}).Entry({kIgMemory, 4, 1});
        const Reply reply = Send(kQelIgCombinedRead, r, 16 + 4);
        ASSERT_EQ(reply.result, 0);
        ASSERT_EQ(reply.data.size(), 20u);
        EXPECT_EQ(reply.Word(0), kQelErrNotPermitted);
        EXPECT_EQ(reply.Word(1), 3u);
        EXPECT_EQ(Bytes(reply.data.begin() + 16, reply.data.end()), (Bytes{0, 0, 0, 4}));
    }
}

// The nested request is well formed for a combined read: one entry of 12 bytes and 16 bytes of
// room. All three combined groups are still refused with a length of 0, so the ordinary entry
// beside them is carried out and its two bytes follow the pairs at once, making 16 + 2 = 18 bytes.
TEST_F(CombinedTest, ACombinedRequestInsideACombinedReadWriteIsRefusedAsASubResult) {
    Request inner;
    inner.Entry({kIgMemory, 0, 4});
    for (const uint32_t nested :
         {kQelIgCombinedWrite, kQelIgCombinedReadWrite, kQelIgCombinedRead}) {
        SCOPED_TRACE(nested);
        Request r;
        r.Entry({nested, 1, 16, static_cast<uint32_t>(inner.written.size())})
            .Entry({kIgMemory, 2, 2, 0})
            .Data(inner.written);
        const Reply reply = Send(kQelIgCombinedReadWrite, r, 16 + 18);
        ASSERT_EQ(reply.result, 0);
        ASSERT_EQ(reply.data.size(), 18u);
        EXPECT_EQ(reply.Word(0), kQelErrInvalidSize);
        EXPECT_EQ(reply.Word(1), 0u);
        EXPECT_EQ(reply.Word(2), 0u);
        EXPECT_EQ(Bytes(reply.data.begin() + 16, reply.data.end()), (Bytes{2, 3}));
    }
}

// The answer needs 8 bytes for its pair and 60 for the data. These 68 bytes exceed the limit of
// 64, so the allocation fails and the client gets an error instead of waiting for its timeout. The
// same request succeeds once the limit is lifted, so the failure leaves nothing behind.
TEST_F(CombinedTest, NoBlockForTheAnswerIsAnswered0x70A) {
    server->failAllocAbove = 64;
    Request r;
    r.Entry({kIgMemory, 0, 60});
    EXPECT_EQ(Send(kQelIgCombinedRead, r, 68).result, kQelErrNoMemory);
    server->failAllocAbove = INT32_MAX;
    EXPECT_EQ(Send(kQelIgCombinedRead, r, 68).result, 0);
}

// Its block would be as large as the room the request asks for; no message could carry that.
TEST_F(CombinedTest, AnAnswerBeyondOneMessageIsAnswered0x70A) {
    // The data alone fills the limit of 64 MiB, and the pair adds 8 bytes more. Send really
    // allocates a reply vector of that size in this process.
    constexpr uint32_t kMaxPayload = 64u << 20;
    Request r;
    r.Entry({kIgMemory, 0, kMaxPayload});
    EXPECT_EQ(Send(kQelIgCombinedRead, r, 8 + kMaxPayload).result, kQelErrNoMemory);
}

// The server's table protects a read-only value (0..3) and a pointer (8..15) of its memory.
void HoldProtectingTable(CQelWatchServerR3& server) {
    SymbolTableBuilder b;
    b.Symbol("MAIN.RO", "DINT", kIgMemory, 0).ReadOnly();
    b.Symbol("MAIN.P", "POINTER TO INT", kIgMemory, 8);
    // The built block holds a header, then nSymSize bytes of symbols, then the datatypes. The two
    // pointers handed to AllocSymbolData are computed from that order, and the header is read into
    // a copy first to learn the size.
    SymbolTableBuilder::Result table = b.Build();
    ASSERT_EQ(table.code, 0u);
    auto* header = reinterpret_cast<QelSymbolUpAndDownloadHeader2*>(table.block.data());
    const QelSymbolUpAndDownloadHeader2 h = QelSymbolUpAndDownloadHeader2::Read(header);
    uint8_t* symbols = table.block.data() + sizeof h;
    OxQelSymbolData* data = server.AllocSymbolData(header, symbols, symbols + h.nSymSize);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(server.QelSymbolDownload(data), 0u);
}

// A combined request may do no more than its sub-requests sent one by one.
TEST_F(CombinedTest, SubRequestsPassTheRulesOfTheirRequester) {
    InOwner([&] { HoldProtectingTable(*server); });
    Request r;
    // The first entry covers 2 to 5 and touches the read-only value with two of its bytes; the
    // second hits one byte inside the pointer; the third is free of both. The data follows in the
    // same order: 4, 1, 2 and then 24 bytes.
    r.Entry({kIgMemory, 2, 4})
        .Entry({kIgMemory, 12, 1})
        .Entry({kIgMemory, 16, 2})
        .Entry({kQelIgSymDownload, 0, 24});
    r.Data({0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xC1, 0xC2}).Data(Bytes(24, 0));
    const Reply refused = Send(kQelIgCombinedWrite, r, 16);
    ASSERT_EQ(refused.result, 0);
    EXPECT_EQ(refused.Word(0), kQelErrAccessDenied) << "into the read-only value";
    EXPECT_EQ(refused.Word(1), kQelErrAccessDenied) << "a byte of the pointer";
    EXPECT_EQ(refused.Word(2), 0u);
    EXPECT_EQ(refused.Word(3), kQelErrServiceNotSupported) << "this server takes no download";
    // Bytes 4 and 5 belong to no protected value, yet they are unchanged: a write that overlaps a
    // protected value is refused whole, not trimmed to the part allowed.
    EXPECT_EQ(Memory(0, 16), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(Memory(16, 2), (Bytes{0xC1, 0xC2}));
    Request rw;
    // Covers 6 to 9 and so reaches the pointer at 8. The write half of a read-write is held to the
    // same rule as a plain write.
    rw.Entry({kIgMemory, 6, 4, 4}).Data({1, 2, 3, 4});
    const Reply readWrite = Send(kQelIgCombinedReadWrite, rw, 8 + 4);
    ASSERT_EQ(readWrite.result, 0);
    EXPECT_EQ(readWrite.Word(0), kQelErrAccessDenied);

    // Allowed, a download from this node is taken also inside a combined request.
    InOwner([&] { server->AllowClientDownloads(1); });
    // The same 24 zero bytes that were answered with kQelErrServiceNotSupported above. Only the
    // permission has changed, so the result 0 comes from it.
    Request download;
    download.Entry({kQelIgSymDownload, 0, 24}).Data(Bytes(24, 0));
    const Reply taken = Send(kQelIgCombinedWrite, download, 4);
    ASSERT_EQ(taken.result, 0);
    EXPECT_EQ(taken.Word(0), 0u);
}

// A server whose answers are kept instead of sent, to be asked by requesters of any node.
class CapturingServer : public MemoryServer<CQelR3> {
public:
    CapturingServer() : MemoryServer(0, 64, false) {}
    // Keeps a copy of the payload and reports success. Each answer replaces the one before, so a
    // test has to look at it before the next request.
    int RovSend(RovCmd* cmd) override {
        answer.assign(cmd->Data(), cmd->Data() + cmd->head.length);
        return 1;
    }
    Bytes answer;
};

TEST_F(CombinedTest, ADownloadInsideACombinedRequestFromAnotherNodeIsRefused) {
    CapturingServer capturing;
    capturing.AllowClientDownloads(1);
    ASSERT_EQ(capturing.QelGetOwnNetId(), kTestNetId);
    Request r;
    r.Entry({kQelIgSymDownload, 0, 24}).Data(Bytes(24, 0));
    // Downloads are allowed for both requesters, so the node alone decides. The foreign node gets
    // kQelErrAccessDenied, which differs from the code of a server that takes no downloads.
    for (const RovNetId_ node : {RovNetId_{{10, 20, 30, 41, 1, 1}}, kTestNetId}) {
        RovAddr_ requester(node, 40000);
        // The indication is called directly, without a router, so the requester's address can be
        // chosen freely. The 1 is the number of entries and the 4 is the room for one result.
        capturing.QelReadWriteInd(requester, 7, kQelIgCombinedWrite, 1, 4,
                                  static_cast<uint32_t>(r.written.size()), r.written.data());
        // The answer is the overall result, the length and one sub-result, 4 bytes each. The
        // sub-result is therefore read at byte 8.
        ASSERT_EQ(capturing.answer.size(), 12u);
        EXPECT_EQ(le::Load32(capturing.answer.data() + 8),
                  node == kTestNetId ? 0u : kQelErrAccessDenied);
    }
}

}  // namespace
}  // namespace oxqel::test
