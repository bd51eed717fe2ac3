// libOxQelW32.so: the router engine in this process. Every control object is one link; a read
// that finds nothing waits as the caller's posted buffer, and the sender that routes a message
// to it copies the message straight in and sets the caller's event. No exception leaves a
// method: a failed allocation is an ENOMEM result.
#include <oxqel/error_codes.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "engine.h"
#include "node_net_id.h"
#include "oxqel/internal/overlapped.h"
#include "oxqel/internal/router_wire.h"
#include "oxqel/internal/runtime_ctrl.h"

namespace oxqel::router {
namespace {

// One engine per process, made at the first open and kept to the end: ports of the process may
// still close their links while it exits. Its net id follows the daemon's rule; a stored value
// that cannot be a net id leaves the runtime closed (every open fails) until it is mended.
struct Runtime {
    // Guards the engine and also each link's queue and waiting read, so every call that reaches a
    // link takes it.
    std::mutex lock;
    Engine* engine = nullptr;  // guarded by lock

    // 0, or why there is no engine.
    uint32_t Make() {
        if (engine) return 0;
        const NodeNetId net = LoadNodeNetId(*DefaultRegistryStore());
        if (net.outcome == NodeNetId::Outcome::kUnusable) return EINVAL;
        EngineConfig config;
        config.netId = net.id;
        config.pid = static_cast<uint32_t>(getpid());
        engine = new Engine(config);
        return 0;
    }
    // Only once Make has succeeded, as for every link that is open.
    Engine& Get() { return *engine; }
};

Runtime& TheRuntime() {
    // Never deleted, so no static destructor can take the lock or the engine from a port that
    // closes during exit.
    static Runtime* runtime = new Runtime;
    return *runtime;
}

void Complete(OVERLAPPED* ov, uint32_t n) {
    ov->InternalHigh = n;
    std::atomic_ref<uintptr_t>(ov->Internal).store(0, std::memory_order_release);
    SignalOverlappedEvent(ov);
}

class RuntimeLink final : public Link {
public:
    RuntimeLink()
        : Link(PeerInfo{static_cast<uint32_t>(getuid()), static_cast<uint32_t>(getgid()),
                        static_cast<uint32_t>(getpid()), true}) {}

    // With the runtime's lock held.
    uint32_t Read(void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov,
                  std::unique_lock<std::mutex>& lock) {
        // Starting a read clears its event, so a signal left from an earlier read says nothing.
        ResetOverlappedEvent(ov);
        pendingOv_ = nullptr;
        for (;;) {
            wire::FrameHeader h;
            const uint8_t* body;
            if (Out().Front(h, body)) {
                CompleteAtOnce(0, Take(h, body, buf, size), done, ov);
                return 0;
            }
            if (ov) {
                pendingBuf_ = buf;
                pendingSize_ = size;
                pendingOv_ = ov;
                std::atomic_ref<uintptr_t>(ov->Internal)
                    .store(kWinErrIoPending, std::memory_order_release);
                return kWinErrIoPending;
            }
            arrived_.wait(lock);
        }
    }
    void Forget() { pendingOv_ = nullptr; }

private:
    // Copies the front frame into buf and takes it off, or answers 4 when it does not fit.
    uint32_t Take(const wire::FrameHeader& h, const uint8_t* body, void* buf, uint32_t size) {
        // A status frame copies nothing into the buffer: its 16-bit value at offset 2 is returned
        // in place of a byte count.
        if (h.kind == static_cast<uint32_t>(wire::FrameKind::kStatus)) {
            Out().PopFront();
            return le::Load16(body + 2);
        }
        // A 100-byte frame read into 32 bytes stores 100 in the buffer and stays at the front, so
        // a retry with 100 bytes gets it whole.
        if (h.size > size) {
            le::Store32(buf, h.size);
            return wire::kReadTooLarge;
        }
        std::memcpy(buf, body, h.size);
        Out().PopFront();
        return h.size;
    }

    // Returns true when the waiting read consumed the frame, false when the frame has to be
    // queued. pendingOv_ is cleared before Complete, since the caller may reuse its OVERLAPPED as
    // soon as it sees the read finished.
    bool TakeNow(wire::FrameKind kind, const uint8_t* body, size_t size) override {
        if (!pendingOv_) return false;
        OVERLAPPED* ov = pendingOv_;
        if (kind == wire::FrameKind::kStatus) {
            pendingOv_ = nullptr;
            Complete(ov, le::Load16(body + 2));
            return true;
        }
        if (size > pendingSize_) {  // stays queued for a read with a larger buffer
            le::Store32(pendingBuf_, static_cast<uint32_t>(size));
            pendingOv_ = nullptr;
            Complete(ov, wire::kReadTooLarge);
            return false;
        }
        std::memcpy(pendingBuf_, body, size);
        pendingOv_ = nullptr;
        Complete(ov, static_cast<uint32_t>(size));
        return true;
    }
    // Serves the blocking reads, which have no OVERLAPPED for TakeNow to complete; each woken
    // thread checks the queue for itself.
    void Queued() override { arrived_.notify_all(); }

    void* pendingBuf_ = nullptr;
    uint32_t pendingSize_ = 0;
    OVERLAPPED* pendingOv_ = nullptr;
    std::condition_variable arrived_;
};

class RuntimeCtrl final : public IRuntimeCtrl {
public:
    int32_t QueryInterface(const ComponentId& id, void** out) override {
        if (!out) return kComponentPointer;
        if (!(id == kRuntimeCtrlId) && !(id == kUnknownId)) {
            *out = nullptr;
            return kComponentNoInterface;
        }
        AddRef();
        *out = static_cast<IRuntimeCtrl*>(this);
        return kComponentOk;
    }
    uint32_t AddRef() override { return ++references_; }
    uint32_t Release() override {
        // Kept in a local because the members are gone after the delete.
        const uint32_t left = --references_;
        if (left == 0) {
            // The destructor does not detach the link, so it must be closed here first.
            Close();
            delete this;
        }
        return left;
    }

    uint32_t Open() override {
        std::lock_guard<std::mutex> lock(TheRuntime().lock);
        return Guarded([&] {
            if (const uint32_t error = TheRuntime().Make()) return error;
            if (!link_) link_ = new RuntimeLink;
            return 0u;
        });
    }
    uint32_t Close() override {
        std::lock_guard<std::mutex> lock(TheRuntime().lock);
        if (!link_) return 0;
        link_->Forget();
        TheRuntime().Get().Detach(*link_);
        delete link_;
        link_ = nullptr;
        return 0;
    }
    uint32_t Read(void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) override {
        if (done) *done = 0;
        if (!buf || size < 4) return EINVAL;
        std::unique_lock<std::mutex> lock(TheRuntime().lock);
        if (!link_) return EBADF;
        return link_->Read(buf, size, done, ov, lock);
    }
    uint32_t Write(const void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov) override {
        if (done) *done = 0;
        const auto* message = static_cast<const uint8_t*>(buf);
        if (!buf || size > wire::kMaxMessageBody || !wire::MessageBodyConsistent(message, size))
            return EINVAL;
        std::lock_guard<std::mutex> lock(TheRuntime().lock);
        if (!link_) return EBADF;
        return Guarded([&] {
            TheRuntime().Get().Route(*link_, message, size);
            CompleteAtOnce(0, size, done, ov);
            return 0u;
        });
    }
    uint32_t IoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                       uint32_t* done, OVERLAPPED* ov) override {
        if (done) *done = 0;
        std::lock_guard<std::mutex> lock(TheRuntime().lock);
        if (!link_) return EBADF;
        if (code == wire::kIoCancelRead) {
            link_->Forget();
            return 0;
        }
        return Guarded([&] {
            uint32_t n = 0;
            const uint32_t status = TheRuntime().Get().Request(
                *link_, code, static_cast<const uint8_t*>(in), in ? inSize : 0,
                static_cast<uint8_t*>(out), out ? outSize : 0, &n);
            CompleteAtOnce(status, n, done, ov);
            return status;
        });
    }

private:
    // Private, so the object can only go through Release.
    ~RuntimeCtrl() = default;

    template <typename F>
    static uint32_t Guarded(F&& work) {
        try {
            return work();
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
    }

    // Starts at 1 for the reference that DllGetOxCtrl hands to its caller.
    std::atomic<uint32_t> references_{1};
    RuntimeLink* link_ = nullptr;  // guarded by the runtime's lock
};

}  // namespace
}  // namespace oxqel::router

extern "C" __attribute__((visibility("default"))) int32_t DllGetOxCtrl(oxqel::IComponent** out) {
    if (!out) return oxqel::kComponentPointer;
    *out = new (std::nothrow) oxqel::router::RuntimeCtrl;
    return *out ? oxqel::kComponentOk : oxqel::kComponentFail;
}
