// The three phases of the soak, each run on its own by the soak program: the daemon with client
// and server processes, the same in-process through the runtime, and the router under
// exhaustion. Each prints its figures and returns whether every check held.
#pragma once

#include <cstdint>

#include "soak_round.h"

namespace oxqel::soak {

bool RunDaemonSoak(const RoundPlan& plan, int rounds);
bool RunRuntimeSoak(const RoundPlan& plan, int rounds);

struct ExhaustionPlan {
    uint32_t idleConnections = 1000;
    uint32_t descriptorLimit = 64;
    uint32_t calls = 2000;  // made by a client while the router is exhausted
};
bool RunExhaustion(const ExhaustionPlan& plan);

}  // namespace oxqel::soak
