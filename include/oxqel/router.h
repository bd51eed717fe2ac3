// Router access: the registration records of the router's device interface, and the user-mode
// port CRovR3Port, which registers with the local router, sends by blocking writes and receives
// on a thread of its own.
//
// Threading: RovSend may be called from any thread. Every RovReceive and RovDispatch of a port
// runs on its receive thread, one message at a time; a received message is valid only during
// the call. RovConnect and RovDisconnect may be called from any thread (RovDisconnect also from
// a handler); a lock makes the end of the connection one step. A derived port that overrides
// the handlers passes connect 0 and calls RovConnect in its own constructor: connecting starts
// the receive thread, which must not call into an object still under construction.
#pragma once

#include <oxqel/driver_control.h>
#include <oxqel/export.h>
#include <oxqel/transport.h>

#include <cstddef>
#include <cstdint>

// Registration request of a port, 48 bytes.
struct OXQEL_API RovRegisterPort {
    RovRegisterPort();
    RovRegisterPort(unsigned short port, const char* name, int usePort, unsigned short portArg,
                    ROVPORT_TYPE type, uint32_t flags);

    uint32_t usePort;  // 1: the port number is wanted
    uint16_t port;
    uint16_t portArg;
    ROVPORT_TYPE portType;
    uint32_t portFlags;
    char portName[32];  // at most 31 characters, zero-terminated
};
static_assert(sizeof(RovRegisterPort) == 48);
static_assert(offsetof(RovRegisterPort, port) == 4 && offsetof(RovRegisterPort, portArg) == 6 &&
              offsetof(RovRegisterPort, portType) == 8 &&
              offsetof(RovRegisterPort, portFlags) == 12 &&
              offsetof(RovRegisterPort, portName) == 16);

// Registration of a user-mode port, 52 bytes: remove 1 deregisters.
struct OXQEL_API RovRegisterR3PortIn : RovRegisterPort {
    RovRegisterR3PortIn();
    RovRegisterR3PortIn(unsigned short port, const char* name, int usePort, int remove,
                        unsigned short portArg, ROVPORT_TYPE type, uint32_t flags);

    uint32_t remove;
};
static_assert(sizeof(RovRegisterR3PortIn) == 52);

// Registration of a transport port with its net id, 60 bytes; not sent by this library.
struct OXQEL_API RovRegisterTpPortIn : RovRegisterR3PortIn {
    RovRegisterTpPortIn();
    RovRegisterTpPortIn(unsigned short port, RovNetId_ netId, const char* name, int usePort,
                        int remove, unsigned short portArg, ROVPORT_TYPE type, uint32_t flags);

    RovNetId_ netId;
    uint8_t reserved[2];
};
static_assert(sizeof(RovRegisterTpPortIn) == 60);

// The router's answer to a registration, 4 bytes: result 0 registered and active, 1290
// registered with the router not activated, else the error.
struct OXQEL_API RovRegisterPortOut {
    uint16_t port;
    uint16_t result;
};
static_assert(sizeof(RovRegisterPortOut) == 4);

struct RovThreadCtl;
namespace oxqel {
struct R3PortCalls;
}  // namespace oxqel

class OXQEL_API CRovR3Port : public CRovPort {
public:
    // Reads the node's net id from the store and, when connect is non-zero, connects with
    // RovConnect(0xFFFF, 4096, 80); RovPortConnected and RovGetLastError tell the outcome. In
    // runtime mode with no net id stored, the runtime is opened first: it takes one by the
    // router's rule (docs/router-protocol.md) and stores it.
    CRovR3Port(unsigned short port = 0, int connect = 1, const char* name = nullptr,
               uint32_t flags = ROVPORTFLAG_R3);
    CRovR3Port(const CRovR3Port&) = delete;
    CRovR3Port& operator=(const CRovR3Port&) = delete;

    // 1 when the router took the message; else 0 with lastError 13 (not connected, also once a
    // write has found the router's end of the connection closed: the router ended or let the
    // port go), 18 (port disabled), 12 (the write failed otherwise) or 1 (nothing written). The
    // caller keeps cmd. Messages queued with RovQueue are written first.
    int RovSend(RovCmd* cmd) override;
    // Queues a copy of the message to go out with others in one write: 1 when it was queued,
    // else 0 with lastError as RovSend gives it; the caller keeps cmd. A queued message is taken
    // by the router only once the queue is written: by RovFlush, by the port's next RovSend
    // (first, so the order is kept), when the queue reaches 64 KiB, by RovDisconnect, and by the
    // receive thread once it has delivered every message it has read and before it waits for
    // more. So a handler that answers with RovQueue has the answers of one burst written at once;
    // a thread that is not the receive thread calls RovFlush when it is done.
    int RovQueue(RovCmd* cmd);
    // Writes what is queued: 1 when the router took it all (or nothing was queued); else 0 with
    // lastError 13, 18, 12 or 1, and what was queued is dropped.
    int RovFlush();
    // Hands the message to RovDispatch. The receive thread hands over the router's
    // notifications it read as statuses; a received message dressed as one (flag 0x0008, or
    // command 251 or 252 without flag 0x0004) is dropped before it gets here.
    void RovReceive(RovCmd* cmd) override;
    // Router notifications (stopped, started, removed); anything else is refused with error 11.
    void RovDispatch(RovCmd* cmd) override;
    RovCmd* RovAlloc(int32_t size) override;
    void RovFree(RovCmd* cmd) override;
    // connected and lastError as the base answers them, read atomically: the receive thread
    // changes them.
    int RovPortConnected() override;
    uint32_t RovGetLastError() override;

    ~CRovR3Port() override;
    // Registers with the router: port 0xFFFF keeps the current number, 0 asks the router for
    // one. 1 on success; else 0 with lastError 19 (connected already), 0x50B (the router's
    // socket is there but this user may not reach it: see the README on the device folder's
    // group), 12 (the router cannot be opened), 15 (the router's net id is not the store's) or
    // the router's result. A handler may connect its port again after RovDisconnect: the
    // receive thread then reads the new connection once that handler has returned.
    virtual int RovConnect(unsigned short port, uint32_t recvBufSize, uint32_t portArg);
    // Deregisters, stops the receive thread (waiting at most 2000 ms) and closes the router
    // connections. 1 when it deregistered, 0 when the port was not connected. A receive thread
    // still in a handler keeps its receive connection until it ends.
    virtual int RovDisconnect();
    virtual void RovOnSystemStartStop(int started);
    virtual void RovOnSystemRemoved();
    virtual int RovPortEnabled();

    // The low-latency mode: right after a message, the receive thread (and a blocking client's
    // waiting caller) watches for the next one for up to spinUs microseconds before it sleeps,
    // so an answer that comes soon costs no wake-up; an idle port spins no more than that after
    // its last message. 0 switches the mode off; 50 is a good start; times above 10000 are held
    // to 10000. Without a call, the process's setting holds, read at each RovConnect: the
    // environment variable OX_LOW_LATENCY ("on" for 50, "off", or microseconds), else the
    // 32-bit value LowLatencyUs of the system key, else off.
    void RovSetLowLatency(uint32_t spinUs);
    // The spin time in force for this port, 0 when the mode is off.
    uint32_t RovGetLowLatency() const;
    // Automatic reconnection, 1 on, 0 off. A port that loses the router (a removal notification,
    // or its connection closing because the router ended) registers again as soon as a router
    // answers, trying every 250 ms: with the number it had asked for when it had asked for one,
    // else with any free number. It is then enabled when the router is started and hears it as
    // from a router that starts (RovOnSystemStartStop(1), or (0) when it is stopped), after
    // RovOnSystemRemoved at the loss. RovDisconnect and RovConnect end the attempts. Without a
    // call, the store decides for every port of a process: the 32-bit value named after the
    // program in the key Software\Vandrel\Orlix3\System\Reconnect, else its value "*": on when
    // it is not 0.
    void RovSetReconnect(int on);
    int RovGetReconnect() const;

    int32_t closing = 0;
    RovThreadCtl* threadCtl = nullptr;
    CDrvControl* recvDrv = nullptr;
    CDrvControl* sendDrv = nullptr;
    uint32_t recvBufSize = 0;
    int32_t enabled = 0;

    // The receive thread and the write path; see src/router/r3_port_calls.h.
    friend struct oxqel::R3PortCalls;
};
