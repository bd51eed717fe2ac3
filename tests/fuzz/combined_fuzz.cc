// The combined and sum-up requests of the server bindings: a CQelR3 serving a memory region
// receives read-write, read and write requests for the combined services (0xF081, 0xF082,
// 0xF084), the sum-up reads (0xF080, 0xF083) and the memory itself, as a port hands them over.
// Input: requests, each: command (8 bits: read, write or read-write), index group (8 bits: one of
// those groups, else the 32 bits that follow), index offset (32 bits), read length (32 bits) and
// the written data (16-bit length and bytes).
// The server holds a table with a read-only value and pointers over its memory, and takes no
// download.
// Properties: every answer is one whole message to the requester, with the command and invoke id
// of its request and a length field that fits; a combined answer that succeeds lists one result
// (and length) per entry, its data adding up to its length, within the room asked for; no request
// changes the table or the bytes of its read-only value and pointers.
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/server.h>
#include <oxqel/symbol_builder.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "server/memory_server.h"
#include "server/symbol_table.h"

namespace {

using oxqel::fuzz::Bytes;
using oxqel::fuzz::FuzzInput;
namespace le = oxqel::le;

constexpr uint32_t kGroups[] = {oxqel::kQelIgCombinedWrite,        oxqel::kQelIgCombinedReadWrite,
                                oxqel::kQelIgCombinedRead,         oxqel::kQelIgSumUpRead,
                                oxqel::kQelIgSumUpReadWithLengths, oxqel::test::kIgMemory,
                                oxqel::kQelIgSymVersion,           oxqel::kQelIgSymDownload};

// The bytes of the table's read-only value and pointers: [begin, end) of the memory.
struct Protected {
    uint32_t begin, end;
};
constexpr Protected kProtected[] = {{16, 20}, {32, 40}, {72, 80}};

constexpr uint16_t kCommands[] = {oxqel::kQelCmdRead, oxqel::kQelCmdWrite, oxqel::kQelCmdReadWrite};

struct Sent {
    RovHead head;
    Bytes payload;
};

// The test servers' memory server on a port that is never connected: what it sends is kept.
class Server : public oxqel::test::MemoryServer<CQelR3> {
public:
    using CQel::QelIndication;

    Server() : MemoryServer(0, 256) {
        oxqel::SymbolTableBuilder b;
        b.Struct("ST_P").Member("V", "DINT").Member("P", "POINTER TO INT");
        b.Symbol("MAIN.RO", "DINT", oxqel::test::kIgMemory, 16).ReadOnly();
        b.Symbol("MAIN.P", "POINTER TO INT", oxqel::test::kIgMemory, 32);
        b.Symbol("MAIN.S", "ST_P", oxqel::test::kIgMemory, 64);
        b.SetMaxDynSymbols(20);
        oxqel::SymbolTableBuilder::Result table = b.Build();
        FUZZ_CHECK(table.code == 0);
        auto* header = reinterpret_cast<QelSymbolUpAndDownloadHeader2*>(table.block.data());
        const QelSymbolUpAndDownloadHeader2 h = QelSymbolUpAndDownloadHeader2::Read(header);
        uint8_t* symbols = table.block.data() + sizeof h;
        OxQelSymbolData* held = AllocSymbolData(header, symbols, symbols + h.nSymSize);
        FUZZ_CHECK(held != nullptr && QelSymbolDownload(held) == 0);
    }
    // The bytes of the table's read-only value and pointers are as Reset left them.
    bool ProtectedKept() const {
        for (const Protected& p : kProtected) {
            for (uint32_t i = p.begin; i < p.end; ++i) {
                if (memory[i] != static_cast<uint8_t>(i)) return false;
            }
        }
        return true;
    }
    uint8_t Version() const { return symbolVersion; }
    // A download may ask for a symbol block of about a gigabyte (noted in the fuzz notes); as in
    // a process under a memory limit, blocks beyond 128 MiB are not had, answered with 0x70A.
    void* QelAllocSymbols(uint32_t size) override {
        return size > (128u << 20) ? nullptr : MemoryServer::QelAllocSymbols(size);
    }
    int RovSend(RovCmd* cmd) override {
        const auto* p = cmd->Data();
        sent.push_back({cmd->head, Bytes(p, p + cmd->head.length)});
        return 1;
    }
    // The memory as every run finds it.
    void Reset() {
        for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i);
        sent.clear();
    }

    std::vector<Sent> sent;
};

void CheckAnswer(const Sent& a, uint32_t id, uint16_t commandId, uint32_t indexGroup,
                 uint32_t count, uint32_t readLength, const RovAddr_& client) {
    FUZZ_CHECK(a.head.target == client && a.head.invokeId == id && a.head.commandId == commandId);
    FUZZ_CHECK((a.head.stateFlags & (ROVSTATE_QEL | ROVSTATE_RESPONSE)) ==
               (ROVSTATE_QEL | ROVSTATE_RESPONSE));
    FUZZ_CHECK(a.payload.size() >= 4);
    if (commandId != oxqel::kQelCmdReadWrite && commandId != oxqel::kQelCmdRead) return;
    FUZZ_CHECK(a.payload.size() >= 8);
    const uint32_t result = le::Load32(a.payload.data());
    const uint32_t length = le::Load32(a.payload.data() + 4);
    FUZZ_CHECK(length == a.payload.size() - 8);
    const bool combined = indexGroup == oxqel::kQelIgCombinedWrite ||
                          indexGroup == oxqel::kQelIgCombinedReadWrite ||
                          indexGroup == oxqel::kQelIgCombinedRead;
    if (!combined || commandId != oxqel::kQelCmdReadWrite || result != 0) return;
    const uint8_t* body = a.payload.data() + 8;
    if (indexGroup == oxqel::kQelIgCombinedWrite) {
        FUZZ_CHECK(length == uint64_t{count} * 4);
        return;
    }
    FUZZ_CHECK(length <= readLength && uint64_t{count} * 8 <= length);
    uint64_t data = 0;
    for (uint32_t i = 0; i < count; ++i) data += le::Load32(body + 8 * i + 4);
    FUZZ_CHECK(uint64_t{count} * 8 + data == length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    oxqel::fuzz::UsePrivateStore();
    // No router of this machine is ever reached.
    setenv("OX_DEVICE_DIR", oxqel::fuzz::PrivateFolder().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Server* server = new Server;
    server->Reset();
    FuzzInput in(data, size);
    RovAddr_ client(RovNetId_{{192, 168, 1, 2, 1, 1}}, 33000);
    uint32_t id = 0;
    while (!in.Empty()) {
        const uint16_t command = kCommands[in.U8() % std::size(kCommands)];
        const uint8_t which = in.U8();
        uint32_t indexGroup = which < std::size(kGroups) ? kGroups[which] : in.U32();
        // The test server's two groups that misbehave on purpose (no answer, a larger one) are
        // left out: a request there is one of the memory instead.
        if (indexGroup == oxqel::test::kIgSilent || indexGroup == oxqel::test::kIgOversized) {
            indexGroup = oxqel::test::kIgMemory;
        }
        const uint32_t indexOffset = in.U32();
        const uint32_t readLength = in.U32();
        const Bytes written = in.Take(in.U16());

        Bytes payload(12);
        le::Store32(payload.data(), indexGroup);
        le::Store32(payload.data() + 4, indexOffset);
        if (command == oxqel::kQelCmdReadWrite) {
            le::Store32(payload.data() + 8, readLength);
            payload.resize(16);
            le::Store32(payload.data() + 12, static_cast<uint32_t>(written.size()));
            payload.insert(payload.end(), written.begin(), written.end());
        } else if (command == oxqel::kQelCmdWrite) {
            le::Store32(payload.data() + 8, static_cast<uint32_t>(written.size()));
            payload.insert(payload.end(), written.begin(), written.end());
        } else {
            le::Store32(payload.data() + 8, readLength);
        }
        const std::unique_ptr<uint8_t[]> block = oxqel::fuzz::ExactCopy(payload);
        server->sent.clear();
        server->QelIndication(client, ++id, command, static_cast<uint32_t>(payload.size()),
                              block.get());
        // Besides its answer, the server may ask the router's port 1 for a larger pool of
        // dynamic handles: a read that nobody answers here, so at most once in a run.
        const Sent* answer = nullptr;
        for (const Sent& m : server->sent) {
            if (m.head.target == client) {
                FUZZ_CHECK(answer == nullptr);
                answer = &m;
                continue;
            }
            FUZZ_CHECK(m.head.target == oxqel::kRouterPort1 &&
                       m.head.commandId == oxqel::kQelCmdRead &&
                       m.head.invokeId == oxqel::kQelPoolInvokeId);
        }
        FUZZ_CHECK(answer != nullptr);
        CheckAnswer(*answer, id, command, indexGroup, indexOffset, readLength, client);
        FUZZ_CHECK(server->ProtectedKept() && server->Version() == 1);
    }
    return 0;
}
