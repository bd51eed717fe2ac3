// oxweb's own figures, for /metrics: updated by the connections and the watches, read by a
// scrape.
#pragma once

#include <atomic>
#include <cstdint>

#include "rate_meter.h"

namespace oxqel::web {

struct WebCounters {
    std::atomic<int64_t> connections{0};          // open now
    std::atomic<uint64_t> connectionsRefused{0};  // over the connection limit
    std::atomic<int64_t> streams{0};              // event streams open now
    std::atomic<uint64_t> streamsDropped{0};      // ended because their client read too slowly
    std::atomic<uint64_t> requests{0};
    std::atomic<uint64_t> refused{0};        // answered 401, 403, 413, 421 or 431
    std::atomic<uint64_t> notifications{0};  // samples received from watches
    std::atomic<int64_t> watches{0};         // watches held for the streams
    RateMeter notificationRate;
};

}  // namespace oxqel::web
