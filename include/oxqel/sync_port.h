// The synchronous port: a user-mode port with one blocking request call. RovSyncSend sends a
// request and waits until the answer with the same invoke id has arrived on the receive thread,
// or until a time-out; the answer is copied over the request buffer. A CRovSyncPort itself (not
// a derived class) in the default mode reads its answer off the connection on the calling thread
// when the receive thread waits with nothing else to deliver (docs/sync_client.md).
//
// Threading: calls of RovSyncSend on one port are meant to follow one another; overlapping calls
// are safe but share the port's per-call lock. Never call it on the port's own receive thread:
// that thread is the one that would read the answer.
#pragma once

#include <oxqel/export.h>
#include <oxqel/router.h>
#include <oxqel/transport.h>

#include <cstdint>
#include <memory>
#include <mutex>

class CRovCmdMap;
namespace oxqel {
class Mutex;
}  // namespace oxqel

class OXQEL_API CRovSyncPort : public CRovR3Port {
public:
    // A user-mode port with flags 0x14; connects when connect is not 0.
    CRovSyncPort(unsigned short port = 0, int connect = 1, const char* name = nullptr);
    ~CRovSyncPort() override;

    // Sends cmd (its invoke id is overwritten) and waits at most timeout ms (0xFFFFFFFF: for
    // ever) for the answer, which is copied into cmd up to size bytes (0: 32 + cmd's length).
    // The copied header keeps the answer's full length. Returns 0 with the answer in cmd;
    //   20  an event, lock or map entry could not be made, a wait failed, or the lock for the
    //       answer was not had within 5000 ms;
    //   21  no answer within timeout (cmd may hold one that came just after);
    //   22  the port did not send: RovGetLastError tells why (13, 18, 12, 1);
    //   23  no free invoke id;
    //   13  the port lost the router while the call waited: no answer can come, so the call
    //       ends at once instead of at its time-out.
    // The port's last error is left as it is.
    virtual int32_t RovSyncSend(RovCmd* cmd, uint32_t timeout, uint32_t size);

protected:
    // Router start, stop and removal go to RovDispatch (a removal also ends the waiting calls);
    // an answer is copied to the call waiting for its invoke id, or refused through RovDispatch
    // when none waits; everything else is dropped.
    void RovReceive(RovCmd* cmd) override;

    std::unique_ptr<CRovCmdMap> cmdMap;
    // Exists only while a call runs; guards the copying of its answer against the call's end.
    std::shared_ptr<oxqel::Mutex> syncMutex;

private:
    std::mutex mapLock_;  // guards cmdMap and the syncMutex pointer, never held while waiting
};
