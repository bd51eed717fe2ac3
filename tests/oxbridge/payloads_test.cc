// Payloads: time stamps as `oxqel watch --json` prints them, and the documents around values.
#include "payloads.h"

#include <gtest/gtest.h>

#include "text_forms.h"  // oxqel's own UTC form, which the bridge's must equal

namespace oxqel::bridge {
namespace {

TEST(Payloads, TimeStampsReadAsOxqelPrintsThem) {
    // Stamps count steps of 100 ns from 1601, and this is 1970 on that scale; seconds are
    // therefore multiplied by 10000000 below.
    constexpr int64_t kUnixEpoch = 116444736000000000;
    const int64_t stamps[] = {
        0,  // before 1970: read as 1970
        kUnixEpoch,
        kUnixEpoch + 9999,                               // below a millisecond
        kUnixEpoch + 951782400LL * 10000000 + 1234567,   // 2000-02-29
        133590385872500000,                              // 2024-05-01T12:03:07.250Z
        kUnixEpoch + 4102444799LL * 10000000 + 9999999,  // 2099-12-31T23:59:59.999Z
        kUnixEpoch + 253402300799LL * 10000000,          // 9999-12-31T23:59:59Z
    };
    for (int64_t s : stamps) EXPECT_EQ(UtcIsoTime(s), cli::UtcTimeText(s)) << s;
    // A fixed text as well, since the comparison above would miss an error that both functions
    // share.
    EXPECT_EQ(UtcIsoTime(133590385872500000), "2024-05-01T12:03:07.250Z");
}

TEST(Payloads, DocumentsAroundValuesAndResults) {
    // The value is JSON text already and goes in as it is, an object here, while the time stamp is
    // quoted.
    EXPECT_EQ(ValuePayload("{\"POS\":1.5}", "2024-05-01T12:03:07.250Z", Quality::kGood),
              R"({"value":{"POS":1.5},"ts":"2024-05-01T12:03:07.250Z","quality":"good"})");
    EXPECT_EQ(ValuePayload("1", "t", Quality::kStale), R"({"value":1,"ts":"t","quality":"stale"})");
    EXPECT_EQ(StatusPayload("server gone", 133590385872500000),
              R"({"status":"server gone","ts":"2024-05-01T12:03:07.250Z"})");
    // The code is written in decimal, 0x710 as 1808, and an empty detail leaves its key out. The
    // raw string needs the delimiter x because the text itself holds )" after 0x710.
    EXPECT_EQ(WriteResultPayload(0x710, "symbol not found (0x710)", ""),
              R"x({"code":1808,"text":"symbol not found (0x710)"})x");
    // Quotes and the line end in the detail must come out escaped, or the document would not
    // parse.
    EXPECT_EQ(WriteResultPayload(0x741, "t", "say \"why\"\n"),
              R"({"code":1857,"text":"t","detail":"say \"why\"\n"})");
    BridgeCounters c;
    c.published = 7;
    c.dropped = 3;
    EXPECT_EQ(
        BridgeOnlinePayload(c, 133590385872500000),
        R"({"status":"online","ts":"2024-05-01T12:03:07.250Z","published":7,"queued":0,"dropped":3,"lost":0})");
    EXPECT_EQ(BridgeOfflinePayload(), R"({"status":"offline"})");
}

}  // namespace
}  // namespace oxqel::bridge
