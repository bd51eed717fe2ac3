// A thread that handles a message for a port's receive thread while that thread waits for it
// (the window port's owning thread) stands in for the receive thread: the port can neither wait
// for its receive thread from there nor give it up, as on the receive thread itself.
#pragma once

class CRovR3Port;

namespace oxqel {

// Marks the calling thread as handling a message for port's receive thread while it lives.
class HandlingForReceiveThread {
public:
    explicit HandlingForReceiveThread(const CRovR3Port* port);
    ~HandlingForReceiveThread();
    HandlingForReceiveThread(const HandlingForReceiveThread&) = delete;
    HandlingForReceiveThread& operator=(const HandlingForReceiveThread&) = delete;

    // Whether the calling thread handles a message for port's receive thread now.
    static bool Now(const CRovR3Port* port);

private:
    const CRovR3Port* previous_;
};

}  // namespace oxqel
