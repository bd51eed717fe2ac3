#include "router/handed_over.h"

namespace oxqel {

namespace {
thread_local const CRovR3Port* handlingFor = nullptr;
}  // namespace

HandlingForReceiveThread::HandlingForReceiveThread(const CRovR3Port* port)
    : previous_(handlingFor) {
    handlingFor = port;
}

HandlingForReceiveThread::~HandlingForReceiveThread() { handlingFor = previous_; }

bool HandlingForReceiveThread::Now(const CRovR3Port* port) {
    return port != nullptr && handlingFor == port;
}

}  // namespace oxqel
