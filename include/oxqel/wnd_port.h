// The window port: a user-mode port whose messages are handled on the thread that created it,
// normally an application's user-interface thread, instead of on its receive thread.
//
// Every thread has a message loop. A window port belongs to the loop of the thread that
// constructed it; its receive thread hands each message over to that loop and waits until the
// handler has returned there. The loop runs only while its thread drains it: run it with
// CRovMessageLoop::Run, or call Pump from the thread's own event loop (WaitFd tells when there
// is something to pump). A thread that never drains its loop receives nothing on its window
// ports, and their receive threads wait meanwhile; sending still works from any thread.
//
// Threading: OnRovReceive, RovDispatch, the start/stop and removal hooks, and the handlers of a
// derived class all run on the owning thread, one at a time. A handler may send; it must not wait
// for a later message of its port, which can arrive only after it returns. A message handed to a
// handler is valid until the handler returns. A class derived from CRovWndPort constructs it with
// connect 0 and calls RovConnect at the end of its own constructor, and calls RovCloseWnd first
// in its destructor, so that the receive thread never meets a half-made or half-destroyed object.
#pragma once

#include <oxqel/export.h>
#include <oxqel/router.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace oxqel {
class MessageLoop;
}
class CRovWnd;

// A handle on the message loop of the thread that constructs it; copies name the same loop.
class OXQEL_API CRovMessageLoop {
public:
    CRovMessageLoop();
    ~CRovMessageLoop();
    CRovMessageLoop(const CRovMessageLoop& other);
    CRovMessageLoop& operator=(const CRovMessageLoop& other);

    // On the loop's thread: handles the messages waiting to be handed over; when none waits,
    // first waits at most timeoutMs (0xFFFFFFFF: for ever) for one. Returns the number handled,
    // 0 when none came; -1 on another thread or without a loop.
    int Pump(uint32_t timeoutMs = 0);
    // On the loop's thread: handles messages until Quit. Returns 0; -1 on another thread, without
    // a loop, or when waiting fails.
    int Run();
    // From any thread: ends the innermost Run of the loop, or the next one to start when none runs.
    void Quit();
    // A descriptor that polls readable while messages wait to be handed over; -1 without a loop.
    int WaitFd() const;

private:
    std::shared_ptr<oxqel::MessageLoop> loop_;
};

class OXQEL_API CRovWndPort : public CRovR3Port {
    friend class CRovWnd;

public:
    // A user-mode port with the flags 0x6 added, bound to the calling thread's loop; connects
    // with RovConnect(port, 4096, 80) when connect is not 0 and the node's net id could be read.
    // Without a loop (no memory, no descriptor) it stays unconnected with lastError 12.
    CRovWndPort(unsigned short port = 0, int connect = 1, const char* name = nullptr,
                uint32_t flags = ROVPORTFLAG_R3);
    ~CRovWndPort() override;

    // On the receive thread: hands cmd to the owning thread and waits until OnRovReceive has
    // returned there. A message the loop refuses (its thread has ended, the port is closing) is
    // dropped.
    void RovReceive(RovCmd* cmd) override;
    // Refuses further hand-overs while it deregisters, so that it never waits for a thread that
    // does not drain its loop; otherwise as the user-mode port.
    int RovDisconnect() override;

protected:
    // On the owning thread, for every received message; by default RovDispatch.
    virtual void OnRovReceive(RovCmd* cmd);
    // Destroys the window: a message waiting for the owning thread is released unhandled and
    // later ones are dropped (from another thread, it first waits for a handler still running);
    // then disconnects. What a derived destructor calls first; the destructor does the same.
    void RovCloseWnd();

    std::atomic<CRovWnd*> wnd{nullptr};

private:
    std::atomic<int> receiving_{0};  // receive threads inside RovReceive
};
