#include "oxqel/internal/net_id_text.h"

#include <gtest/gtest.h>

namespace oxqel {
namespace {

TEST(NetIdText, SixDottedNumbersAsId2StringWritesThem) {
    const RovNetId_ id{{192, 168, 1, 10, 1, 1}};
    EXPECT_EQ(NetIdText(id), "192.168.1.10.1.1");
    EXPECT_EQ(NetIdText(id.octets), "192.168.1.10.1.1");
    EXPECT_EQ(NetIdText(id), std::string(CStringA(id.Id2String()).GetString()));
    EXPECT_EQ(NetIdText(RovNetId_{{255, 0, 255, 0, 0, 255}}), "255.0.255.0.0.255");
}

TEST(NetIdText, ParseTakesSixNumbersOf0To255AndNothingElse) {
    struct Case {
        const char* text;
        bool parsed;
    };
    for (const Case& c :
         {Case{"10.0.0.2.1.1", true}, Case{"255.255.255.255.255.255", true},
          Case{"10.0.0.2.0.0", true}, Case{"010.0.0.2.1.1", true}, Case{"10.0.0.2.1", false},
          Case{"10.0.0.2.1.1.1", false}, Case{"10.0.0.2.1.1.", false}, Case{".10.0.0.2.1", false},
          Case{"10.0.0.256.1.1", false}, Case{"10.0.0.2.1.1 ", false}, Case{" 10.0.0.2.1.1", false},
          Case{"10.0.0.2.+1.1", false}, Case{"10..0.2.1.1", false}, Case{"a.b.c.d.e.f", false},
          Case{"10.0.0.2.1.99999999999", false}, Case{"", false}}) {
        EXPECT_EQ(ParseNetId(c.text).has_value(), c.parsed) << c.text;
    }
    EXPECT_EQ(ParseNetId("1.2.3.4.5.6"), (RovNetId_{{1, 2, 3, 4, 5, 6}}));
    const RovNetId_ id{{192, 168, 1, 10, 1, 1}};
    EXPECT_EQ(ParseNetId(NetIdText(id)), id);
}

}  // namespace
}  // namespace oxqel
