// The typed client against a server whose table changes (a fresh download: a new symbol version,
// every handle renumbered): kept handles are taken anew by themselves, for reads, writes and
// watches, and names gone from the table end.
#include <gtest/gtest.h>
#include <oxqel/client.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>

#include <mutex>

#include "client/table_server_protocol.h"
#include "platform/wait_until.h"
#include "routerd/router_fixture.h"

namespace {

using namespace oxqel::test;
namespace ts = oxqel::test::tableserver;

class ClientTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        router_ = std::make_unique<RouterProcess>(folder_.Path());
        ASSERT_TRUE(router_->Start());
        out_ = folder_.Path() + "/server.out";
        ASSERT_TRUE(server_.Start(TABLE_SERVER_PATH, {}, out_));
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(out_).find('\n') != std::string::npos; }))
            << ReadFile(out_);
        port_ = ReadFile(out_).substr(6, ReadFile(out_).find('\n') - 6);
        auto client = oxqel::Client::Open({port_, static_cast<int32_t>(kGenerousMs), "tabletest"});
        ASSERT_TRUE(client.ok()) << client.status().message();
        client_ = std::move(*client);
    }
    void TearDown() override {
        client_.reset();
        server_.Signal(SIGTERM);
        server_.Wait(static_cast<int>(kGenerousMs));
    }
    // The server downloads its second table.
    void ChangeTable() {
        CQelSync sync(0, 1, "changer");
        RovAddr_ server = client_->TargetAddress();
        uint8_t any = 0;
        ASSERT_EQ(sync.QelSyncWriteReq(server, ts::kIgControl, 0, 1, &any), 0);
    }

    TempFolder folder_;
    std::unique_ptr<RouterProcess> router_;
    ChildProcess server_;
    std::string out_, port_;
    std::unique_ptr<oxqel::Client> client_;
};

TEST_F(ClientTableTest, KeptHandlesAreTakenAnewWhenTheTableChanges) {
    ASSERT_EQ(client_->Read("T.Y")->AsUInt(), 2u);
    auto both = client_->Read(std::vector<std::string>{"T.X", "T.Y"});
    ASSERT_TRUE(both[1].ok());
    ChangeTable();
    // The kept handle of T.Y is of the old version (0x711): the client takes it anew and reads
    // the new table's T.Y, where the new table has it.
    auto y = client_->Read("T.Y");
    ASSERT_TRUE(y.ok()) << y.status().message();
    EXPECT_EQ(y->AsUInt(), 4u);
    both = client_->Read(std::vector<std::string>{"T.X", "T.Y"});
    EXPECT_EQ(both[0].value.AsUInt(), 1u);
    EXPECT_EQ(both[1].value.AsUInt(), 4u);
    EXPECT_TRUE(client_->Write("T.X", 7).ok());
    EXPECT_EQ(client_->Read("T.A")->AsUInt(), 3u);
    EXPECT_EQ(client_->Read("T.X")->AsUInt(), 7u);
}

// A list read before is read again from what the first read learned; its handles of the old
// version are taken anew in the same call.
TEST_F(ClientTableTest, AListReadBeforeIsTakenAnewWhenTheTableChanges) {
    const std::vector<std::string> names = {"T.X", "T.Y"};
    for (int i = 0; i < 2; ++i) {
        auto both = client_->Read(names);
        ASSERT_TRUE(both[0].ok() && both[1].ok());
        EXPECT_EQ(both[1].value.AsUInt(), 2u);
    }
    ChangeTable();
    auto both = client_->Read(names);
    ASSERT_TRUE(both[0].ok()) << both[0].status.message();
    ASSERT_TRUE(both[1].ok()) << both[1].status.message();
    EXPECT_EQ(both[0].value.AsUInt(), 1u);
    EXPECT_EQ(both[1].value.AsUInt(), 4u);
    EXPECT_EQ(both[1].type, "UDINT");
}

TEST_F(ClientTableTest, AWatchGoesOnWithTheNewTable) {
    std::mutex lock;
    std::vector<uint64_t> values;
    size_t events = 0;
    auto watch =
        client_->Watch({"T.Y"}, oxqel::WatchOptions::Cycle(20), [&](const oxqel::WatchEvent& e) {
            std::lock_guard<std::mutex> g(lock);
            if (e.kind == oxqel::WatchEvent::Kind::kValue) {
                values.push_back(e.value.AsUInt());
            } else {
                ++events;
            }
        });
    ASSERT_TRUE(watch.ok());
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(lock);
        return !values.empty() && values.back() == 2;
    }));
    ChangeTable();
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(lock);
        return values.back() == 4;
    }));
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(events, 0u) << "the same server: nothing went away";
}

}  // namespace
