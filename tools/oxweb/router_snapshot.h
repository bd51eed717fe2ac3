// What the local router tells about itself through its socket, as `oxrouter ctl status`,
// `ctl ports` and `ctl route list` show it: its state and counters, its ports, its routes and
// links. Read afresh for each /api/v1/node and each scrape of /metrics.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "link_wire.h"
#include "links_status.h"
#include "oxqel/internal/port_entries.h"

namespace oxqel::web {

using RouterPort = wire::PortEntry;

struct RouterSnapshot {
    std::string problem;  // why the router could not be read; empty when it was
    bool started = false;
    std::string netId;
    uint32_t ports = 0, mailboxLimit = 0, pid = 0;  // mailboxLimit: messages a mailbox holds
    uint32_t refusedForged = 0;                     // messages that spoke for the router
    uint32_t closedOverInput = 0;                   // connections over the input bound
    uint32_t lostNoMemory = 0;
    uint32_t refusedMailboxFull = 0;  // 0x502
    uint32_t answersDropped = 0;      // undeliverable answers and refusals
    uint32_t refusedDescriptors = 0;  // connections at the descriptor limit
    uint64_t inputHeld = 0, inputLimit = 0;
    std::vector<RouterPort> portList;
    bool hasLinks = false;  // a daemon with the links' requests (not the in-process runtime)
    link::LinksStatus links;
    std::vector<link::RemoteSource> remoteSources;
};

// The router of deviceFolder ("" for the usual one).
RouterSnapshot ReadRouter(const std::string& deviceFolder);

// The document of GET /api/v1/node.
nlohmann::ordered_json NodeJson(const RouterSnapshot& router);
// The router's lines of /metrics in the Prometheus text format.
std::string RouterMetrics(const RouterSnapshot& router);

}  // namespace oxqel::web
