// The symbol and watch server fed what clients send it: symbol downloads, names to look up,
// requests of every service (watch registrations and removals among them), undelivered
// notifications and the router's pool answers, between runs of its watch task.
// Input: operations, each a kind byte and its fields:
//   download  length (16 bits) and the block, written to index group 0xF00D;
//   name      length (8 bits) and the name, looked up; a handle found is kept;
//   request   from which client (bit 4 of the kind), command id, length (16 bits), payload;
//             bit 5 puts the last handle found in as the index offset of a payload of 8 or more;
//   update    clock step (16 bits), list (8 bits);
//   release   the last handle found, or a 32-bit handle;
//   undelivered  error code of a notification that came back;
//   pool      grant, size and result of the router's answer to a pool request;
//   address   index group, offset and size (32 bits each) whose name is generated, or (bit 4
//             of the kind) that a client's write of would be checked against the table.
// Properties: everything the server sends is whole: each device notification carries a stream
// that fits it, each answer at least its result; nothing reads or writes outside what it was
// given (the sanitizers' part).
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "server/watch_test_binding.h"
#include "services/qel_payload.h"

namespace {

using oxqel::fuzz::Bytes;
using oxqel::fuzz::FuzzInput;
using oxqel::test::Route;
// The test server with the memory of a process under a limit: a download may ask for 0x800000
// dynamic entries, a symbol block of about a gigabyte (noted in the fuzz notes); blocks beyond
// 128 MiB are not had here, which the server answers with 0x70A.
class Server : public oxqel::test::WatchServer {
public:
    void* QelAllocSymbols(uint32_t size) override {
        return size > kMaxSymbolBlock ? nullptr : WatchServer::QelAllocSymbols(size);
    }
    static constexpr uint32_t kMaxSymbolBlock = 128u << 20;
};

constexpr uint32_t kGroup = 0x4020;
constexpr uint32_t kBitGroup = 0x4021;

void CheckSent(Server& s) {
    for (const oxqel::test::Sent& m : s.sent) {
        if (m.route == Route::kRequest && m.commandId == oxqel::kQelCmdDeviceNotification) {
            FUZZ_CHECK(m.payload.size() >= 4);
            const uint32_t length = oxqel::le::Load32(m.payload.data());
            FUZZ_CHECK(length == m.payload.size() - 4);
            FUZZ_CHECK(oxqel::IsWellFormedNotificationStream(m.payload.data() + 4, length));
        } else if (m.route == Route::kResponse) {
            FUZZ_CHECK(m.payload.size() >= 4);
        }
    }
    s.sent.clear();
}

// A block of exactly the payload's size, as a port hands it over.
void Indicate(Server& s, RovAddr_& from, uint16_t commandId, const Bytes& payload) {
    const std::unique_ptr<uint8_t[]> block = oxqel::fuzz::ExactCopy(payload);
    s.QelIndication(from, 9, commandId, static_cast<uint32_t>(payload.size()), block.get());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    oxqel::fuzz::UsePrivateStore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    Server s;
    s.Map(kGroup, 2048);
    s.Map(kBitGroup, 64, true);
    FUZZ_CHECK(s.InitWatchServer(10000, 4) == 0);
    RovAddr_ other = oxqel::test::Addr(192, 168, 1, 3, 1, 1, 33001);
    uint32_t handle = 0;

    while (!in.Empty()) {
        const uint8_t kind = in.U8();
        switch (kind % 8) {
            case 0: {
                Bytes block = in.Take(in.U16());
                Bytes p(12);
                oxqel::le::Store32(p.data(), oxqel::kQelIgSymDownload);
                oxqel::le::Store32(p.data() + 8, static_cast<uint32_t>(block.size()));
                p.insert(p.end(), block.begin(), block.end());
                Indicate(s, s.client, oxqel::kQelCmdWrite, p);
                break;
            }
            case 1: {
                const Bytes name = in.Take(in.U8());
                const std::unique_ptr<uint8_t[]> text = oxqel::fuzz::ExactCopy(name);
                uint32_t error = oxqel::kQelErrSymbolNotFound;
                const uint32_t found =
                    s.QelSearchSymbol(text.get(), static_cast<unsigned>(name.size()), error);
                if (found != 0) handle = found;
                break;
            }
            case 2: {
                const uint16_t commandId = in.U8() % 10;
                Bytes payload = in.Take(in.U16());
                if ((kind & 0x20) != 0 && payload.size() >= 8)
                    oxqel::le::Store32(payload.data() + 4, handle);
                Indicate(s, (kind & 0x10) != 0 ? other : s.client, commandId, payload);
                break;
            }
            case 3: {
                s.now += in.U16();
                (void)s.QelUpdateWatches((kind & 0x10) != 0 ? 0 : s.now, in.U8() % 6);
                break;
            }
            case 4:
                (void)s.QelReleaseHandle((kind & 0x10) != 0 ? in.U32() : handle);
                break;
            case 5: {
                RovAddr_& from = (kind & 0x10) != 0 ? other : s.client;
                s.QelConfirmation(from, 0, oxqel::kQelCmdDeviceNotification,
                                  static_cast<int32_t>(in.U32()), 0, nullptr);
                break;
            }
            case 6: {
                const uint32_t grant = in.U32(), poolSize = in.U32(),
                               result = in.U8() == 0 ? 0 : in.U32();
                s.GrantPool(grant, poolSize, result);
                break;
            }
            default: {
                const uint32_t iGroup = in.U32(), iOffs = in.U32(), n = in.U32();
                if ((kind & 0x10) != 0) {
                    (void)s.QelCheckClientWrite(other, iGroup, iOffs, n);
                    break;
                }
                char name[600];
                const uint32_t room = 1 + in.U16() % sizeof name;
                const uint32_t written = s.QelGenerateSymbolName(iGroup, iOffs, n, name, room);
                FUZZ_CHECK(written < room && (written == 0 || name[written] == '\0'));
                break;
            }
        }
        CheckSent(s);
    }
    return 0;
}
