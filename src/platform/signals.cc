#include "oxqel/internal/signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>

namespace oxqel {
namespace {

sigset_t SetOf(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) sigaddset(&set, s);
    return set;
}

}  // namespace

void BlockSignals(std::initializer_list<int> signals) {
    const sigset_t set = SetOf(signals);
    (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int BlockedSignalsFd(std::initializer_list<int> signals, bool nonBlocking) {
    const sigset_t set = SetOf(signals);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
    return signalfd(-1, &set, SFD_CLOEXEC | (nonBlocking ? SFD_NONBLOCK : 0));
}

int WaitForSignal(std::initializer_list<int> signals) {
    const sigset_t set = SetOf(signals);
    int taken = 0;
    (void)sigwait(&set, &taken);
    return taken;
}

}  // namespace oxqel
