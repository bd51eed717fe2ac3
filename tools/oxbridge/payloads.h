// What the bridge publishes: a value with its time stamp and quality, a target's status and the
// bridge's own, each a small JSON document. Values are the typed client's JSON (Value::ToJson),
// as `oxqel read --json` prints them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace oxqel::bridge {

// A time stamp of 100-ns units since 1601 UTC as ISO 8601 in UTC to the millisecond, as `oxqel
// watch --json` prints it: "2024-05-01T12:03:07.250Z"; times before 1970 read as 1970.
std::string UtcIsoTime(int64_t stamp100ns);
// Now, in the same units.
int64_t NowStamp();

enum class Quality { kGood, kStale };

// {"value": VALUE, "ts": "...", "quality": "good"}; valueJson is the value's JSON as it stands.
std::string ValuePayload(std::string_view valueJson, std::string_view ts, Quality quality);
// {"status": "online", "ts": "..."}: a target's status.
std::string StatusPayload(std::string_view status, int64_t stamp100ns);

// The bridge's own status: online with its counters, or the last will's offline.
struct BridgeCounters {
    uint64_t published = 0;  // messages handed to the broker
    uint64_t queued = 0;     // waiting to be sent now
    uint64_t dropped = 0;    // changes not held because the queue was full
    uint64_t lost = 0;       // samples the bridge did not take in time (its watches fell behind)
};
std::string BridgeOnlinePayload(const BridgeCounters& c, int64_t stamp100ns);
std::string BridgeOfflinePayload();
// {"code": 1808, "text": "symbol not found (0x710)", "detail": "..."}: what became of a write;
// detail only when there is one.
std::string WriteResultPayload(uint32_t code, std::string_view text, std::string_view detail);

}  // namespace oxqel::bridge
