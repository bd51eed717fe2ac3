// Clients that try to harm a server, against the soft PLC as a child process on a real router:
// raw writes over its read-only value and its pointer, downloads of tables that would let a
// client choose the addresses the server follows, the same folded into combined requests, and
// clients that die with many watches registered. After each the soft PLC serves on, with the
// descriptors it had and about the memory it had.
#include <dirent.h>
#include <gtest/gtest.h>
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/symbol_builder.h>
#include <oxqel/sync.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "examples/oxsoftplc/plc_memory.h"
#include "oxqel/softplc_fixture.h"

namespace oxqel::test {
namespace {

using Bytes = std::vector<uint8_t>;
using softplc::Variables;

constexpr uint32_t kMemory = softplc::kIgMemory;
constexpr uint32_t kBits = softplc::kIgBits;
constexpr uint32_t kSerial = offsetof(Variables, serial);
constexpr uint32_t kPointer = offsetof(Variables, counterPointer);

// The sanitizers keep freed memory aside for a while, so resident memory tells nothing under
// them, and they slow the soft PLC's sampling of many watches down to where it starves its
// clients: fewer watches there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr unsigned kWatchesPerClient = kSanitized ? 200 : 2000;

// What a process holds: its open descriptors and its resident memory.
struct Footprint {
    size_t descriptors = 0;
    size_t residentKb = 0;
    std::string open;  // what each descriptor is, for the message of a check that fails
};

Footprint FootprintOf(int pid) {
    Footprint f;
    const std::string folder = "/proc/" + std::to_string(pid);
    if (DIR* d = opendir((folder + "/fd").c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            ++f.descriptors;
            char target[256] = {};
            const std::string link = folder + "/fd/" + e->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            f.open += std::string(e->d_name) + " -> " + (n > 0 ? target : "?") + "\n";
        }
        closedir(d);
    }
    std::ifstream status(folder + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) f.residentKb = std::stoul(line.substr(6));
    }
    return f;
}

class SoftPlcAttackTest : public SoftPlcTest {
protected:
    void SetUp() override {
        SoftPlcTest::SetUp();
        client_ = std::make_unique<CQelSync>(0, 1, "attacker");
        ASSERT_EQ(client_->RovPortConnected(), 1);
        ASSERT_EQ(client_->QelSyncSetTimeout(static_cast<int32_t>(kGenerousMs)), 0);
        before_ = FootprintOf(plc_.Pid());
    }
    // The soft PLC still serves, with the descriptors it had and its memory within 10 %.
    void ExpectUnharmed() {
        uint16_t state = 0, deviceState = 0;
        EXPECT_EQ(client_->QelSyncReadStateReq(plc, &state, &deviceState), 0);
        const Footprint after = FootprintOf(plc_.Pid());
        EXPECT_EQ(after.descriptors, before_.descriptors) << "before:\n"
                                                          << before_.open << "after:\n"
                                                          << after.open;
        std::printf("resident memory: %zu kB before, %zu kB after\n", before_.residentKb,
                    after.residentKb);
        if (!kSanitized) {
            EXPECT_LE(after.residentKb, before_.residentKb * 11 / 10);
        }
    }
    int32_t Write(uint32_t group, uint32_t offset, const Bytes& data) {
        return client_->QelSyncWriteReq(plc, group, offset, static_cast<uint32_t>(data.size()),
                                        data.data());
    }
    // A value by name (index group 0xF004); the result, the bytes in *out.
    int32_t ReadByName(const std::string& name, uint32_t length, Bytes* out) {
        out->assign(length, 0);
        uint32_t count = 0;
        const int32_t r = client_->QelSyncReadWriteReq(
            plc, kQelIgSymValueByName, 0, length, out->data(),
            static_cast<uint32_t>(name.size() + 1), name.c_str(), count);
        out->resize(r == 0 ? count : 0);
        return r;
    }
    uint32_t Serial() {
        Bytes value;
        EXPECT_EQ(ReadByName("MAIN.SERIAL", 4, &value), 0);
        return value.size() == 4 ? le::Load32(value.data()) : 0;
    }

    RovAddr_ plc{kPlcNode, 851};
    std::unique_ptr<CQelSync> client_;
    Footprint before_;
};

TEST_F(SoftPlcAttackTest, RawWritesOverTheReadOnlyValueAndThePointerAreRefused) {
    const uint32_t serial = Serial();
    EXPECT_EQ(Write(kMemory, kSerial, {1, 0, 0, 0}), static_cast<int32_t>(kQelErrAccessDenied));
    EXPECT_EQ(Write(kBits, kSerial * 8 + 3, {1}), static_cast<int32_t>(kQelErrAccessDenied));
    EXPECT_EQ(Serial(), serial);
    // Pointed at 0x1000, the pointer would end the soft PLC at the next read through it.
    EXPECT_EQ(Write(kMemory, kPointer, {0, 0x10, 0, 0, 0, 0, 0, 0}),
              static_cast<int32_t>(kQelErrAccessDenied));
    EXPECT_EQ(Write(kMemory, kPointer - 4, Bytes(8, 0)), static_cast<int32_t>(kQelErrAccessDenied));
    EXPECT_EQ(Write(kBits, kPointer * 8 + 12, {1}), static_cast<int32_t>(kQelErrAccessDenied));
    Bytes counter;
    EXPECT_EQ(ReadByName("MAIN.P_COUNTER^", 4, &counter), 0);
    EXPECT_EQ(ReadByName("MAIN.P_COUNTER", 8, &counter), 0);
    EXPECT_EQ(counter.size(), 8u);
    // The pointer's neighbours are written as before.
    EXPECT_EQ(Write(kMemory, offsetof(Variables, motor), {1}), 0);
    ExpectUnharmed();
}

TEST_F(SoftPlcAttackTest, TheSoftPlcTakesNoDownload) {
    // 24 zero bytes: an empty table that would end every client's handles.
    EXPECT_EQ(Write(kQelIgSymDownload, 0, Bytes(24, 0)),
              static_cast<int32_t>(kQelErrServiceNotSupported));
    // A pointer declared over plain bytes, which a client could then fill with any address.
    SymbolTableBuilder b;
    b.Symbol("X", "POINTER TO UDINT", kMemory, 0);
    const SymbolTableBuilder::Result table = b.Build();
    ASSERT_EQ(table.code, 0u);
    EXPECT_EQ(Write(kQelIgSymDownload, 0, table.block),
              static_cast<int32_t>(kQelErrServiceNotSupported));
    EXPECT_EQ(Serial(), 20240501u);
    ExpectUnharmed();
}

TEST_F(SoftPlcAttackTest, ACombinedRequestMayDoNoMoreThanItsParts) {
    Bytes written;
    auto entry = [&](uint32_t group, uint32_t offset, uint32_t length) {
        for (uint32_t v : {group, offset, length}) {
            written.resize(written.size() + 4);
            le::Store32(written.data() + written.size() - 4, v);
        }
    };
    entry(kMemory, kSerial, 4);
    entry(kMemory, kPointer, 8);
    entry(kQelIgSymDownload, 0, 24);
    entry(kMemory, offsetof(Variables, motor), 1);
    written.insert(written.end(), {1, 0, 0, 0});
    written.insert(written.end(), {0, 0x10, 0, 0, 0, 0, 0, 0});
    written.insert(written.end(), 24, 0);
    written.push_back(1);
    Bytes answer(16);
    uint32_t count = 0;
    ASSERT_EQ(
        client_->QelSyncReadWriteReq(plc, kQelIgCombinedWrite, 4, 16, answer.data(),
                                     static_cast<uint32_t>(written.size()), written.data(), count),
        0);
    ASSERT_EQ(count, 16u);
    EXPECT_EQ(le::Load32(answer.data()), kQelErrAccessDenied);
    EXPECT_EQ(le::Load32(answer.data() + 4), kQelErrAccessDenied);
    EXPECT_EQ(le::Load32(answer.data() + 8), kQelErrServiceNotSupported);
    EXPECT_EQ(le::Load32(answer.data() + 12), 0u);
    EXPECT_EQ(Serial(), 20240501u);
    Bytes counter;
    EXPECT_EQ(ReadByName("MAIN.P_COUNTER^", 4, &counter), 0);
    ExpectUnharmed();
}

// A client process that registers count on-change watches of the constant MAIN.SERIAL.
class WatchingClient {
public:
    bool Start(const std::string& folder, unsigned count) {
        static int starts = 0;
        out_ = folder + "/client" + std::to_string(++starts) + ".out";
        if (!process_.Start(QEL_CLIENT_PROCESS_PATH,
                            {"851", "--on-change", "MAIN.SERIAL", std::to_string(count)}, out_)) {
            return false;
        }
        return true;
    }
    // The client's port once it is ready; 0 before.
    unsigned short Port() const {
        const std::string text = ReadFile(out_);
        if (text.rfind("ready ", 0) != 0 || text.back() != '\n') return 0;
        return static_cast<unsigned short>(std::stoul(text.substr(6)));
    }
    bool Ended() { return process_.Wait(0) != -1; }
    void Kill() {
        process_.Signal(SIGKILL);
        (void)process_.Wait(static_cast<int>(kGenerousMs));
    }

private:
    ChildProcess process_;
    std::string out_;
};

TEST_F(SoftPlcAttackTest, WatchesOfClientsThatDiedGoWithinSeconds) {
    auto registered = [&](unsigned short port) {
        const RovAddr_ who(kPlcNode, port);
        uint32_t answer = 0, count = 0;
        EXPECT_EQ(client_->QelSyncReadWriteReq(plc, kQelIgClientRegistered, 0, 4, &answer,
                                               sizeof who, &who, count),
                  0);
        return answer == 1;
    };
    // Clients register, die, and the soft PLC is asked whether it still holds them.
    auto round = [&](unsigned count, unsigned watches) {
        std::vector<WatchingClient> clients(count);
        for (WatchingClient& c : clients) ASSERT_TRUE(c.Start(folder_.Path(), watches));
        ASSERT_TRUE(WaitUntil([&] {
            for (WatchingClient& c : clients) {
                if (c.Port() == 0) return false;
            }
            return true;
        }));
        std::vector<unsigned short> ports;
        for (WatchingClient& c : clients) {
            ports.push_back(c.Port());
            ASSERT_TRUE(registered(ports.back()));
        }
        const Footprint full = FootprintOf(plc_.Pid());
        for (WatchingClient& c : clients) c.Kill();
        // Nothing is ever sent to them: only asking after them tells the soft PLC they are gone.
        EXPECT_TRUE(WaitUntil([&] {
            for (unsigned short port : ports) {
                if (registered(port)) return false;
            }
            return true;
        })) << "the watches of dead clients stayed";
        std::printf("resident memory with %u watches: %zu kB\n", count * watches, full.residentKb);
    };
    // The first round leaves what a served process keeps (its heap arenas grown once); every
    // round after it gives back what its watches took.
    round(10, kWatchesPerClient);
    before_ = FootprintOf(plc_.Pid());
    round(70, kWatchesPerClient);
    ExpectUnharmed();
}

}  // namespace
}  // namespace oxqel::test
