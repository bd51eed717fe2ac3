#include "router/reconnect.h"

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "oxqel/internal/config_key.h"
#include "oxqel/internal/registry_keys.h"

namespace oxqel {

namespace {

struct Reconnection {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<CRovR3Port*> waiting;  // guarded by lock, as are the two below
    CRovR3Port* current = nullptr;     // the port whose step runs now
    bool threadRunning = false;
};

// Outlives every static destructor: ports may still leave the list while the process ends. Made
// in place, so that taking a port off the list never allocates.
Reconnection& State() {
    alignas(Reconnection) static unsigned char storage[sizeof(Reconnection)];
    static Reconnection* state = new (storage) Reconnection;
    return *state;
}

thread_local bool onReconnectThread = false;

bool Waits(const Reconnection& s, CRovR3Port* port) {
    return std::find(s.waiting.begin(), s.waiting.end(), port) != s.waiting.end();
}

// Takes every waiting port in turn, one step each, with the list's lock let go during the step;
// ends once the list is empty.
void Run() {
    onReconnectThread = true;
    Reconnection& s = State();
    std::unique_lock<std::mutex> lock(s.lock);
    for (;;) {
        s.changed.wait_for(lock, std::chrono::milliseconds(kReconnectRetryMs),
                           [&] { return s.waiting.empty(); });
        if (s.waiting.empty()) {
            s.threadRunning = false;
            return;
        }
        for (size_t i = 0; i < s.waiting.size();) {
            CRovR3Port* port = s.waiting[i];
            s.current = port;
            lock.unlock();
            const ReconnectStep step = StepReconnect(*port);
            lock.lock();
            s.current = nullptr;
            s.changed.notify_all();
            // The list may have changed while the step ran.
            const auto at = std::find(s.waiting.begin(), s.waiting.end(), port);
            if (at == s.waiting.end()) {
                i = 0;
                continue;
            }
            if (step == ReconnectStep::kDone) {
                s.waiting.erase(at);
                i = static_cast<size_t>(at - s.waiting.begin());
            } else {
                i = static_cast<size_t>(at - s.waiting.begin()) + 1;
            }
        }
    }
}

}  // namespace

bool OnReconnectThread() { return onReconnectThread; }

// Without memory, or without a thread, the port does not reconnect: it stays as a port without
// reconnection would.
void ReconnectLater(CRovR3Port* port) {
    Reconnection& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    if (Waits(s, port)) return;
    try {
        s.waiting.push_back(port);
        if (!s.threadRunning) {
            std::thread(Run).detach();
            s.threadRunning = true;
        }
    } catch (const std::bad_alloc&) {
        std::erase(s.waiting, port);
    } catch (const std::system_error&) {
        std::erase(s.waiting, port);
    }
}

void StopReconnecting(CRovR3Port* port) {
    Reconnection& s = State();
    std::unique_lock<std::mutex> lock(s.lock);
    std::erase(s.waiting, port);
    s.changed.notify_all();
    if (s.current != port) return;
    lock.unlock();
    CancelReconnectStep(*port);
    if (onReconnectThread) return;  // called from within the step: it ends once this returns
    lock.lock();
    s.changed.wait(lock, [&] { return s.current != port; });
}

bool ReadReconnectSwitch() {
    try {
        ConfigKey key;
        if (!key.Open(std::string(kSystemKey) + "\\Reconnect", RegAccess::kRead)) return false;
        uint32_t v = 0;
        if (key.ReadDword(program_invocation_short_name, &v)) return v != 0;
        return key.ReadDword("*", &v) && v != 0;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace oxqel
