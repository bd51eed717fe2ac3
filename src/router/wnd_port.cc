// The window port: its window stands for a window of the constructing thread, bound to that
// thread's message loop; the receive thread hands every message to it and waits.
#include <oxqel/config.h>
#include <oxqel/error_codes.h>
#include <oxqel/wnd_port.h>

#include <new>
#include <thread>

#include "platform/message_loop.h"
#include "router/handed_over.h"

namespace {

// The first user-defined message number plus 110: a received message, the first parameter its
// size, the second the message.
constexpr uint32_t kRovReceiveMessage = 0x400 + 110;
constexpr uint32_t kStandardBuffer = 4096;

}  // namespace

class CRovWnd final : public oxqel::MessageTarget {
public:
    // Null when the calling thread's loop could not be had.
    static CRovWnd* Create(CRovWndPort* owner) {
        auto* wnd = new (std::nothrow) CRovWnd(owner);
        if (wnd == nullptr) return nullptr;
        wnd->binding_ = oxqel::LoopBinding::Create(*wnd);
        if (!wnd->binding_) {
            delete wnd;
            return nullptr;
        }
        return wnd;
    }

    bool SendReceive(RovCmd* cmd) {
        return binding_->Send(kRovReceiveMessage, sizeof(RovHead) + cmd->head.length,
                              reinterpret_cast<intptr_t>(cmd));
    }
    void Refuse(bool refuse) { binding_->Refuse(refuse); }
    void Detach() { binding_->Detach(); }

    intptr_t HandleMessage(uint32_t message, uintptr_t, intptr_t lparam) override {
        if (message == kRovReceiveMessage) {
            // The receive thread waits for this: the handler stands in for it.
            oxqel::HandlingForReceiveThread handling(ownerPort);
            ownerPort->OnRovReceive(reinterpret_cast<RovCmd*>(lparam));
        }
        return 0;
    }

    CRovWndPort* ownerPort;

private:
    explicit CRovWnd(CRovWndPort* owner) : ownerPort(owner) {}
    std::unique_ptr<oxqel::LoopBinding> binding_;
};

CRovMessageLoop::CRovMessageLoop() : loop_(oxqel::MessageLoop::Current()) {}
CRovMessageLoop::~CRovMessageLoop() = default;
CRovMessageLoop::CRovMessageLoop(const CRovMessageLoop& other) = default;
CRovMessageLoop& CRovMessageLoop::operator=(const CRovMessageLoop& other) = default;

int CRovMessageLoop::Pump(uint32_t timeoutMs) { return loop_ ? loop_->Pump(timeoutMs) : -1; }
int CRovMessageLoop::Run() { return loop_ ? loop_->Run() : -1; }
void CRovMessageLoop::Quit() {
    if (loop_) loop_->Quit();
}
int CRovMessageLoop::WaitFd() const { return loop_ ? loop_->WaitFd() : -1; }

CRovWndPort::CRovWndPort(unsigned short port, int connect, const char* name, uint32_t flags)
    : CRovR3Port(port, 0, name, flags | ROVPORTFLAG_WINDOW | ROVPORTFLAG_R3) {
    wnd = CRovWnd::Create(this);
    if (wnd == nullptr) {
        lastError = oxqel::kRovErrSystemError;
        return;
    }
    // Only now: the window exists before the first message can arrive.
    RovNetId_ own{};
    if (connect != 0 && OrxRegReadLocalMachineId(own)) (void)RovConnect(port, kStandardBuffer, 80);
}

CRovWndPort::~CRovWndPort() { RovCloseWnd(); }

void CRovWndPort::RovCloseWnd() {
    if (CRovWnd* w = wnd.load()) w->Detach();
    if (RovPortConnected()) (void)RovDisconnect();
    // A receive thread still inside RovReceive returns at once now, as the window refuses.
    CRovWnd* w = wnd.exchange(nullptr);
    while (receiving_.load() != 0) std::this_thread::yield();
    delete w;
}

void CRovWndPort::RovReceive(RovCmd* cmd) {
    receiving_.fetch_add(1);
    if (CRovWnd* w = wnd.load()) (void)w->SendReceive(cmd);
    receiving_.fetch_sub(1);
}

int CRovWndPort::RovDisconnect() {
    CRovWnd* w = wnd.load();
    if (w != nullptr) w->Refuse(true);
    const int result = CRovR3Port::RovDisconnect();
    if (w != nullptr) w->Refuse(false);
    return result;
}

void CRovWndPort::OnRovReceive(RovCmd* cmd) { RovDispatch(cmd); }
