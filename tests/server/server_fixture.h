// Server bindings against a real oxrouter: a router on a private folder and store (the port
// tests' fixture), a server of either binding in this process, and blocking clients.
#pragma once

#include <oxqel/error_codes.h>
#include <oxqel/server.h>
#include <oxqel/sync.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/loop_thread.h"
#include "router/port_fixture.h"
#include "server/memory_server.h"

namespace oxqel::test {

// CQelR3 lives on the test thread and handles on its receive thread; CQelWnd lives and handles
// on a loop thread that drains.
struct R3Binding {
    using Binding = CQelR3;
    static constexpr bool kWindow = false;
    static constexpr uint32_t kPortFlags = ROVPORTFLAG_QELCLIENT | ROVPORTFLAG_R3;
};
struct WndBinding {
    using Binding = CQelWnd;
    static constexpr bool kWindow = true;
    static constexpr uint32_t kPortFlags =
        ROVPORTFLAG_QELCLIENT | ROVPORTFLAG_WINDOW | ROVPORTFLAG_R3;
};

template <class Kind>
class BindingTest : public PortTest {
protected:
    using Server = MemoryServer<typename Kind::Binding>;

    void TearDown() override { Destroy(); }

    // Makes the server of port number with size bytes of memory.
    void Make(unsigned short number, size_t size = 64) {
        InOwner([&] { server = std::make_unique<Server>(number, size); });
        ASSERT_EQ(server->RovPortConnected(), 1) << server->RovGetLastError();
        if constexpr (Kind::kWindow) owner.StartDraining();
    }
    void Destroy() {
        InOwner([&] { server.reset(); });
    }
    // Runs f where the server lives.
    template <typename F>
    void InOwner(F&& f) {
        if constexpr (Kind::kWindow) {
            owner.Do(std::forward<F>(f));
        } else {
            f();
        }
    }
    // A client whose calls must be answered.
    std::unique_ptr<CQelSync> Client() {
        auto client = std::make_unique<CQelSync>(0, 1, "client");
        EXPECT_EQ(client->RovPortConnected(), 1);
        EXPECT_EQ(client->QelSyncSetTimeout(static_cast<int32_t>(kGenerousMs)), 0);
        return client;
    }
    RovAddr_ ServerAddr() const { return server->RovGetAddr(); }

    LoopThread owner;
    std::unique_ptr<Server> server;
};

using BindingKinds = ::testing::Types<R3Binding, WndBinding>;

}  // namespace oxqel::test
