// A runtime module for tests: it wraps the real libOxQelW32.so and, as the test arms it, answers
// the next reads with "too large" and a size chosen by the test, as a broken driver might, or
// with messages the test gives, as a router that relays anything would, or cuts the answer of a
// device request short. It records what the
// port does after an announcement, so a test can tell whether the port trusted that size.
#include <dlfcn.h>
#include <oxqel/byte_order.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "oxqel/internal/router_wire.h"
#include "oxqel/internal/runtime_ctrl.h"

namespace {

using oxqel::ComponentId;
using oxqel::IComponent;
using oxqel::IRuntimeCtrl;

std::atomic<int> gAnnouncements{0};
std::atomic<uint32_t> gAnnounced{0};
std::atomic<bool> gAnnouncedOnce{false};
std::atomic<int> gReadsAfter{0};
std::atomic<int> gCancelsAfter{0};
std::atomic<uint32_t> gShortenedCode{0};
std::atomic<uint32_t> gShortenedTo{0};
std::mutex gInjectedLock;
std::deque<std::vector<uint8_t>> gInjected;  // guarded by gInjectedLock

// The next message given by the test, or false.
bool TakeInjected(std::vector<uint8_t>* message) {
    std::lock_guard<std::mutex> lock(gInjectedLock);
    if (gInjected.empty()) return false;
    *message = std::move(gInjected.front());
    gInjected.pop_front();
    return true;
}

class AnnouncingCtrl final : public IRuntimeCtrl {
public:
    explicit AnnouncingCtrl(IRuntimeCtrl* real) : real_(real) {}

    int32_t QueryInterface(const ComponentId& id, void** out) override {
        if (!out) return oxqel::kComponentPointer;
        if (!(id == oxqel::kRuntimeCtrlId) && !(id == oxqel::kUnknownId)) {
            *out = nullptr;
            return oxqel::kComponentNoInterface;
        }
        AddRef();
        *out = static_cast<IRuntimeCtrl*>(this);
        return oxqel::kComponentOk;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        const uint32_t left = --refs_;
        if (left == 0) {
            real_->Release();
            delete this;
        }
        return left;
    }

    uint32_t Open() override { return real_->Open(); }
    uint32_t Close() override { return real_->Close(); }
    uint32_t Read(void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) override {
        if (gAnnouncements.load() > 0) {
            --gAnnouncements;
            oxqel::le::Store32(static_cast<uint8_t*>(buf), gAnnounced.load());
            if (done) *done = oxqel::wire::kReadTooLarge;
            gAnnouncedOnce = true;
            return 0;
        }
        std::vector<uint8_t> message;
        if (size >= 64 && TakeInjected(&message)) {
            std::memcpy(buf, message.data(), message.size());
            if (done) *done = static_cast<uint32_t>(message.size());
            return 0;
        }
        if (gAnnouncedOnce) ++gReadsAfter;
        return real_->Read(buf, size, done, ov);
    }
    uint32_t Write(const void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) override {
        return real_->Write(buf, size, done, ov);
    }
    uint32_t IoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                       uint32_t* done, OVERLAPPED* ov) override {
        if (code == oxqel::wire::kIoCancelRead && gAnnouncedOnce) ++gCancelsAfter;
        const uint32_t result = real_->IoControl(code, in, inSize, out, outSize, done, ov);
        uint32_t armed = code;
        if (result == 0 && done && gShortenedCode.compare_exchange_strong(armed, 0))
            *done = gShortenedTo;
        return result;
    }

private:
    ~AnnouncingCtrl() = default;

    IRuntimeCtrl* real_;
    std::atomic<uint32_t> refs_{1};
};

}  // namespace

extern "C" {

// Arms the next reads (times of them, of any open) to announce a message of size bytes, and
// clears the record.
__attribute__((visibility("default"))) void AnnouncingRuntimeArm(uint32_t size, int times) {
    gAnnounced = size;
    gAnnouncedOnce = false;
    gReadsAfter = 0;
    gCancelsAfter = 0;
    gAnnouncements = times;
}

// Queues a message (at most 64 bytes) that a read takes before anything of the real runtime.
__attribute__((visibility("default"))) void ScriptedRuntimeInject(const void* message,
                                                                  uint32_t size) {
    const auto* bytes = static_cast<const uint8_t*>(message);
    std::lock_guard<std::mutex> lock(gInjectedLock);
    gInjected.emplace_back(bytes, bytes + (size > 64 ? 64 : size));
}

// Arms the next device request of this code to answer with only the first size bytes.
__attribute__((visibility("default"))) void ScriptedRuntimeShortenRequest(uint32_t code,
                                                                          uint32_t size) {
    gShortenedTo = size;
    gShortenedCode = code;
}

// Reads passed on to the real runtime, and cancellations of a read, since the first announcement.
__attribute__((visibility("default"))) int AnnouncingRuntimeReadsAfter() { return gReadsAfter; }
__attribute__((visibility("default"))) int AnnouncingRuntimeCancelsAfter() { return gCancelsAfter; }

__attribute__((visibility("default"))) int32_t DllGetOxCtrl(IComponent** out) {
    if (!out) return oxqel::kComponentPointer;
    *out = nullptr;
    // The real runtime stays loaded for the life of the process, like every runtime.
    void* module = dlopen(REAL_OXQELW32, RTLD_NOW | RTLD_LOCAL);
    if (!module) return oxqel::kComponentFail;
    auto entry = reinterpret_cast<oxqel::DllGetOxCtrlFn>(dlsym(module, oxqel::kRuntimeEntryPoint));
    IComponent* object = nullptr;
    if (!entry || entry(&object) < 0 || !object) return oxqel::kComponentFail;
    void* ctrl = nullptr;
    const int32_t asked = object->QueryInterface(oxqel::kRuntimeCtrlId, &ctrl);
    object->Release();
    if (asked < 0 || !ctrl) return oxqel::kComponentFail;
    *out = new AnnouncingCtrl(static_cast<IRuntimeCtrl*>(ctrl));
    return oxqel::kComponentOk;
}

}  // extern "C"
