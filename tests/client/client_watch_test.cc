// Watches of the typed client against the soft PLC on a real router: samples on the client's own
// thread, more names than one notification table holds, a server and a router that go away and
// come back, and watches that end in any order.
#include <gtest/gtest.h>
#include <oxqel/client.h>
#include <oxqel/error_codes.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "oxqel/softplc_fixture.h"

namespace {

using namespace oxqel::test;
using oxqel::WatchEvent;
using oxqel::WatchOptions;

// What a watch was told, kept for the test's thread.
class Events {
public:
    oxqel::WatchCallback Callback() {
        return [this](const WatchEvent& e) {
            std::lock_guard<std::mutex> lock(lock_);
            seen_.push_back({e.kind, e.cause, e.index, e.value.AsUInt(), e.status.code()});
        };
    }
    struct Seen {
        WatchEvent::Kind kind;
        WatchEvent::Cause cause;
        size_t index;
        uint64_t value;
        uint32_t code;
    };
    std::vector<Seen> All() {
        std::lock_guard<std::mutex> lock(lock_);
        return seen_;
    }
    size_t Count(WatchEvent::Kind kind, WatchEvent::Cause cause = WatchEvent::Cause::kNone) {
        size_t n = 0;
        for (const Seen& s : All())
            n += s.kind == kind && (cause == WatchEvent::Cause::kNone || s.cause == cause);
        return n;
    }
    // Values that came after the last event of the kind.
    size_t ValuesAfterLast(WatchEvent::Kind kind) {
        const auto all = All();
        size_t n = 0;
        for (const Seen& s : all) {
            if (s.kind == kind) n = 0;
            if (s.kind == WatchEvent::Kind::kValue) ++n;
        }
        return n;
    }

private:
    std::mutex lock_;
    std::vector<Seen> seen_;
};

class ClientWatchTest : public SoftPlcTest {
protected:
    std::unique_ptr<oxqel::Client> Open() {
        auto client = oxqel::Client::Open({"851", 2000, "watchtest"});
        EXPECT_TRUE(client.ok()) << client.status().message();
        return client.ok() ? std::move(*client) : nullptr;
    }
};

TEST_F(ClientWatchTest, SamplesComeOnTheClientsOwnThreadWhichMayCallTheClient) {
    auto client = Open();
    ASSERT_TRUE(client);
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::vector<uint64_t> counters;
    std::atomic<int> readsInCallback{0};
    auto watch = client->Watch({"MAIN.COUNTER"}, WatchOptions::Cycle(20), [&](const WatchEvent& e) {
        if (e.kind != WatchEvent::Kind::kValue) return;
        const bool read = client->Read("MAIN.SINE").ok();
        std::lock_guard<std::mutex> g(lock);
        threads.insert(std::this_thread::get_id());
        counters.push_back(e.value.AsUInt());
        EXPECT_EQ(e.name, "MAIN.COUNTER");
        EXPECT_GT(e.timeStamp, 0);
        readsInCallback += read;
    });
    ASSERT_TRUE(watch.ok()) << watch.status().message();
    EXPECT_TRUE((*watch)->Results()[0].ok());
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(lock);
        return counters.size() >= 5;
    }));
    watch->reset();
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(readsInCallback, static_cast<int>(counters.size()));
    for (size_t i = 1; i < counters.size(); ++i) EXPECT_GT(counters[i], counters[i - 1]);
}

TEST_F(ClientWatchTest, NamesThatCannotBeWatchedAreToldAndTheOthersGoOn) {
    auto client = Open();
    ASSERT_TRUE(client);
    Events events;
    auto watch =
        client->Watch({"MAIN.NOPE", "MAIN.COUNTER"}, WatchOptions::Cycle(20), events.Callback());
    ASSERT_TRUE(watch.ok());
    EXPECT_EQ((*watch)->Results()[0].code(), oxqel::kQelErrSymbolNotFound);
    EXPECT_TRUE((*watch)->Results()[1].ok());
    EXPECT_TRUE(WaitUntil([&] { return events.Count(WatchEvent::Kind::kValue) >= 2; }));
    for (const auto& e : events.All()) EXPECT_EQ(e.index, 1u);
    EXPECT_EQ(client->Watch({"MAIN.NOPE"}, WatchOptions::Cycle(20), events.Callback()).code(),
              oxqel::kQelErrSymbolNotFound);
    EXPECT_EQ(client->Watch({}, WatchOptions::Cycle(20), events.Callback()).code(),
              oxqel::kQelErrInvalidParamAtServiceCall);
}

// Beyond the 1024 records of one CQelSync's notification table, 100 000 names: every
// registration has a notification of its own, and every one of them delivers.
TEST_F(ClientWatchTest, MoreNamesThanOneNotificationTableHolds) {
    auto client = oxqel::Client::Open({"851", static_cast<int32_t>(kGenerousMs), "watchtest"});
    ASSERT_TRUE(client.ok());
    // Sanitized builds of the client and the soft PLC take each registration many times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr size_t kNames = 5000;
#else
    constexpr size_t kNames = 100000;
#endif
    std::vector<std::string> names(kNames, "MAIN.COUNTER");
    std::mutex lock;
    std::vector<bool> seen(kNames, false);
    std::atomic<size_t> distinct{0};
    auto watch = (*client)->Watch(names, WatchOptions::Cycle(100), [&](const WatchEvent& e) {
        if (e.kind != WatchEvent::Kind::kValue) return;
        std::lock_guard<std::mutex> g(lock);
        if (!seen[e.index]) {
            seen[e.index] = true;
            ++distinct;
        }
    });
    ASSERT_TRUE(watch.ok()) << watch.status().message();
    for (const auto& r : (*watch)->Results()) ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_TRUE(WaitUntil([&] { return distinct == kNames; })) << distinct << " of " << kNames;
    watch->reset();
}

// The soft PLC ends and starts again: the watch hears "gone" although an on-change watch of a
// constant would send nothing, then "back" once it is registered with the new process, and
// samples come again.
TEST_F(ClientWatchTest, AWatchGoesOnThroughARestartOfTheServer) {
    auto client = Open();
    ASSERT_TRUE(client);
    Events constant, counter;
    auto serial = client->Watch({"MAIN.SERIAL"}, WatchOptions::OnChange(), constant.Callback());
    auto cycle = client->Watch({"MAIN.COUNTER"}, WatchOptions::Cycle(20), counter.Callback());
    ASSERT_TRUE(serial.ok() && cycle.ok());
    ASSERT_TRUE(WaitUntil([&] { return constant.Count(WatchEvent::Kind::kValue) == 1; }));
    ASSERT_EQ(plc_.Stop(), 0);
    EXPECT_TRUE(WaitUntil(
        [&] { return constant.Count(WatchEvent::Kind::kGone, WatchEvent::Cause::kServer) == 1; }));
    EXPECT_TRUE(WaitUntil(
        [&] { return counter.Count(WatchEvent::Kind::kGone, WatchEvent::Cause::kServer) == 1; }));
    ASSERT_TRUE(plc_.Start(folder_.Path())) << plc_.Output();
    EXPECT_TRUE(WaitUntil(
        [&] { return constant.Count(WatchEvent::Kind::kBack, WatchEvent::Cause::kServer) == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return counter.ValuesAfterLast(WatchEvent::Kind::kBack) >= 3; }));
    // The constant's first sample from the new process.
    EXPECT_TRUE(WaitUntil([&] { return constant.ValuesAfterLast(WatchEvent::Kind::kBack) == 1; }));
    // Reads find the new process's handles by themselves.
    EXPECT_TRUE(client->Read("MAIN.COUNTER").ok());
}

// The server restarted between two looks: it no longer holds this client's registrations, which
// the client learns by asking while nothing comes.
TEST_F(ClientWatchTest, AServerThatRestartedUnseenIsNoticed) {
    auto client = Open();
    ASSERT_TRUE(client);
    Events constant;
    auto serial = client->Watch({"MAIN.SERIAL"}, WatchOptions::OnChange(), constant.Callback());
    ASSERT_TRUE(serial.ok());
    ASSERT_TRUE(WaitUntil([&] { return constant.Count(WatchEvent::Kind::kValue) == 1; }));
    plc_.Stop();
    ASSERT_TRUE(plc_.Start(folder_.Path()));
    EXPECT_TRUE(WaitUntil(
        [&] { return constant.Count(WatchEvent::Kind::kBack, WatchEvent::Cause::kServer) == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return constant.ValuesAfterLast(WatchEvent::Kind::kBack) == 1; }));
    EXPECT_GE(constant.Count(WatchEvent::Kind::kGone, WatchEvent::Cause::kServer), 1u);
}

TEST_F(ClientWatchTest, AWatchGoesOnThroughARestartOfTheRouter) {
    auto client = Open();
    ASSERT_TRUE(client);
    Events counter;
    auto watch = client->Watch({"MAIN.COUNTER"}, WatchOptions::Cycle(20), counter.Callback());
    ASSERT_TRUE(watch.ok());
    ASSERT_TRUE(WaitUntil([&] { return counter.Count(WatchEvent::Kind::kValue) >= 2; }));
    router_->Kill();
    ASSERT_TRUE(router_->Start());
    EXPECT_TRUE(WaitUntil(
        [&] { return counter.Count(WatchEvent::Kind::kGone, WatchEvent::Cause::kRouter) == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return counter.Count(WatchEvent::Kind::kBack) >= 1; }))
        << counter.All().size();
    EXPECT_TRUE(WaitUntil([&] { return counter.ValuesAfterLast(WatchEvent::Kind::kBack) >= 3; }));
}

TEST_F(ClientWatchTest, WatchesAndTheirClientEndInAnyOrderAlsoFromACallback) {
    auto client = Open();
    ASSERT_TRUE(client);
    // The client goes first: the watch keeps it inside, and ends cleanly afterwards.
    Events events;
    auto first = client->Watch({"MAIN.COUNTER"}, WatchOptions::Cycle(10), events.Callback());
    ASSERT_TRUE(first.ok());
    client.reset();
    EXPECT_TRUE(WaitUntil([&] { return events.Count(WatchEvent::Kind::kValue) >= 3; }));
    first->reset();
    const size_t after = events.Count(WatchEvent::Kind::kValue);
    // No callback once the destructor returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(events.Count(WatchEvent::Kind::kValue), after);

    // A callback that ends its own watch and the client with it.
    auto again = Open();
    ASSERT_TRUE(again);
    std::unique_ptr<oxqel::Watch> own;
    std::atomic<int> calls{0};
    std::mutex lock;
    auto w = again->Watch({"MAIN.COUNTER"}, WatchOptions::Cycle(10), [&](const WatchEvent&) {
        std::lock_guard<std::mutex> g(lock);
        ++calls;
        own.reset();
        again.reset();
    });
    ASSERT_TRUE(w.ok());
    {
        std::lock_guard<std::mutex> g(lock);
        own = std::move(*w);
    }
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(lock);
        return !own && !again;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls, 1);
}

}  // namespace
