#include <gtest/gtest.h>
#include <oxqel/transport.h>

#include <array>
#include <climits>
#include <cwchar>

#include "transport/net_id_cases.h"

namespace {

using Octets = std::array<int, 6>;

RovNetId_ Id(Octets o) {
    RovNetId_ id;
    for (int i = 0; i < 6; ++i) id.octets[i] = static_cast<uint8_t>(o[i]);
    return id;
}

// Widening to int makes failures print as numbers, where uint8_t would print as characters.
Octets OctetsOf(const RovNetId_& id) {
    Octets o;
    for (int i = 0; i < 6; ++i) o[i] = id.octets[i];
    return o;
}

RovNetId_ Parse(const wchar_t* text) {
    RovNetId_ id = Id({9, 9, 9, 9, 9, 9});  // parsing must overwrite every octet
    id = text;
    return id;
}

using oxqel::test::kNetIdParseCases;
using ParseCase = oxqel::test::NetIdParseCase;

TEST(NetIdParseTest, TextFormsAndFailures) {
    for (const ParseCase& c : kNetIdParseCases) {
        SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
        EXPECT_EQ(OctetsOf(Parse(c.text)), c.expected);
        RovNetId_ viaString = Id({9, 9, 9, 9, 9, 9});
        viaString = CString(c.text);
        EXPECT_EQ(OctetsOf(viaString), c.expected);
    }
}

// Where the C library's conversion is defined, it gives the same ids.
TEST(NetIdParseTest, AgreesWithTheCLibraryScanner) {
    for (const ParseCase& c : kNetIdParseCases) {
        if (!c.fitsInt) continue;
        SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
        int n[6] = {};
        Octets expected = {0, 0, 0, 0, 0, 0};
        if (*c.text && std::swscanf(c.text, L"%d.%d.%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3], &n[4],
                                    &n[5]) == 6) {
            for (int i = 0; i < 6; ++i) expected[i] = n[i] & 0xFF;
        } else if (*c.text && std::swscanf(c.text, L"[%d.%d.%d.%d].%d.%d", &n[0], &n[1], &n[2],
                                           &n[3], &n[4], &n[5]) == 6) {
            expected[4] = n[4] & 0xFF;
            expected[5] = n[5] & 0xFF;
        }
        EXPECT_EQ(OctetsOf(Parse(c.text)), expected);
    }
}

TEST(NetIdParseTest, NullTextGivesZero) {
    // A null pointer is accepted and clears the id, just as an empty text does.
    EXPECT_EQ(OctetsOf(Parse(nullptr)), (Octets{0, 0, 0, 0, 0, 0}));
}

TEST(NetIdParseTest, AddressTakesParsedNetIdAndGivenPort) {
    RovAddr_ a(CString(L"[9.9.9.9].3.4"), 0x8001);
    EXPECT_EQ(OctetsOf(a.netId), (Octets{0, 0, 0, 0, 3, 4}));
    EXPECT_EQ(a.port, 0x8001);
    // Three numbers do not parse, so the net id is zero, but the port is still taken.
    RovAddr_ bad(CString(L"1.2.3"), 7);
    EXPECT_EQ(OctetsOf(bad.netId), (Octets{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bad.port, 7);
}

TEST(NetIdPrintTest, AbsoluteForm) {
    const struct {
        Octets id;
        const wchar_t* text;
    } cases[] = {
        {{172, 16, 17, 5, 1, 1}, L"172.16.17.5.1.1"},
        {{0, 0, 0, 0, 0, 0}, L"0.0.0.0.0.0"},
        {{255, 255, 255, 255, 255, 255}, L"255.255.255.255.255.255"},
        {{10, 0, 100, 7, 200, 9}, L"10.0.100.7.200.9"},
    };
    for (const auto& c : cases) {
        RovNetId_ id = Id(c.id);
        EXPECT_TRUE(id.Id2String() == c.text) << c.text;
        // The second overload fills a string given by the caller and must replace its old content,
        // not append to it.
        CString out(L"old");
        id.Id2String(out);
        EXPECT_TRUE(out == c.text) << c.text;
        // The absolute form parses back to the same six octets.
        EXPECT_EQ(OctetsOf(Parse(id.Id2String())), c.id) << "round trip of " << c.text;
    }
}

TEST(NetIdPrintTest, RelativeFormUsesReferencePrefix) {
    const RovNetId_ ref = Id({5, 6, 7, 8, 9, 9});
    const struct {
        const wchar_t* text;
        const wchar_t* printed;
    } cases[] = {
        {L"[10.1.2.3].1.1", L"[5.6.7.8].1.1"}, {L"0.0.0.0.1.1", L"[5.6.7.8].1.1"},
        {L"[1.2.3.4].0.1", L"0.0.0.0.0.1"},  // not valid, so printed absolute
        {L"1.2.3.4.5.6", L"1.2.3.4.5.6"},      {L"5.6.7.8.1.1", L"5.6.7.8.1.1"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Parse(c.text).Id2String(ref) == c.printed) << c.text;
    }
    // The printed relative form parses back to the same relative id.
    EXPECT_EQ(OctetsOf(Parse(Parse(L"[10.1.2.3].1.1").Id2String(ref))), (Octets{0, 0, 0, 0, 1, 1}));
}

TEST(NetIdTest, ValidAndRelative) {
    // An id is valid when octets 4 and 5 are both nonzero, and relative when it is valid and
    // octets 0 to 3 are all zero. A single nonzero octet there, as in 0.0.0.1.5.6, is enough to
    // make it absolute.
    const struct {
        Octets id;
        int valid;
        int relative;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0}, 0, 0}, {{0, 0, 0, 0, 1, 1}, 1, 1}, {{0, 0, 0, 0, 0, 1}, 0, 0},
        {{0, 0, 0, 0, 1, 0}, 0, 0}, {{1, 2, 3, 4, 5, 6}, 1, 0}, {{0, 0, 0, 1, 5, 6}, 1, 0},
        {{1, 0, 0, 0, 5, 6}, 1, 0}, {{1, 2, 3, 4, 0, 6}, 0, 0},
    };
    for (const auto& c : cases) {
        RovNetId_ id = Id(c.id);
        EXPECT_EQ(id.IsValid(), c.valid) << id.Id2String().GetString();
        EXPECT_EQ(id.IsRelative(), c.relative) << id.Id2String().GetString();
    }
}

TEST(NetIdTest, SetRelativeOnlyWithMatchingPrefix) {
    const RovNetId_ ref = Id({5, 6, 7, 8, 9, 9});

    // Octet 3 differs, 9 against 8, so the call returns 0 and must leave the id untouched.
    RovNetId_ other = Id({5, 6, 7, 9, 1, 1});
    EXPECT_EQ(other.SetRelative(ref), 0);
    EXPECT_EQ(OctetsOf(other), (Octets{5, 6, 7, 9, 1, 1}));

    RovNetId_ same = Id({5, 6, 7, 8, 1, 1});
    EXPECT_EQ(same.SetRelative(ref), 1);
    EXPECT_EQ(OctetsOf(same), (Octets{0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(same.IsRelative(), 1);

    // The prefix alone decides success: the call returns 1 and zeroes it although octet 4 is 0.
    // The outcome is not valid and therefore not relative either.
    RovNetId_ notValid = Id({5, 6, 7, 8, 0, 1});
    EXPECT_EQ(notValid.SetRelative(ref), 1);
    EXPECT_EQ(OctetsOf(notValid), (Octets{0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(notValid.IsRelative(), 0);

    RovNetId_ plain = Id({1, 2, 3, 4, 5, 6});
    // Without a reference nothing is compared and the prefix is zeroed unconditionally.
    plain.SetRelative();
    EXPECT_EQ(OctetsOf(plain), (Octets{0, 0, 0, 0, 5, 6}));
}

TEST(NetIdTest, ClearRelativeAndGetAbsolute) {
    const RovNetId_ ref = Id({5, 6, 7, 8, 9, 9});
    // Only a relative id takes the prefix: 0.0.0.0.1.1 becomes 5.6.7.8.1.1, and the other three
    // come back as they were.
    const struct {
        Octets id;
        Octets absolute;
    } cases[] = {
        {{0, 0, 0, 0, 1, 1}, {5, 6, 7, 8, 1, 1}},
        {{0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1}},  // prefix zero but not valid: unchanged
        {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        // GetAbsolute returns a new id and works on a const one, while ClearRelative changes its
        // object; both must agree.
        const RovNetId_ id = Id(c.id);
        EXPECT_EQ(OctetsOf(id.GetAbsolute(ref)), c.absolute);
        RovNetId_ changed = id;
        changed.ClearRelative(ref);
        EXPECT_EQ(OctetsOf(changed), c.absolute);
    }
    EXPECT_EQ(OctetsOf(Parse(L"[10.1.2.3].1.1").GetAbsolute(ref)), (Octets{5, 6, 7, 8, 1, 1}));
}

TEST(NetIdTest, ClearZeroesAllOctets) {
    RovNetId_ id = Id({1, 2, 3, 4, 5, 6});
    id.Clear();
    EXPECT_EQ(OctetsOf(id), (Octets{0, 0, 0, 0, 0, 0}));
}

TEST(NetIdTest, OrderIsLexicographicOverUnsignedOctets) {
    // Octet 0 decides first and octet 5 last. 127 before 128 shows the unsigned comparison, since
    // as a signed byte 128 would be -128 and sort lower.
    const struct {
        Octets smaller;
        Octets larger;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 5, 0, 0}},
        {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 7}},
        {{127, 255, 255, 255, 255, 255}, {128, 0, 0, 0, 0, 0}},
        {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1}},
        {{1, 2, 3, 4, 5, 255}, {2, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        RovNetId_ a = Id(c.smaller), b = Id(c.larger);
        EXPECT_TRUE(a < b);
        EXPECT_FALSE(b < a);
        EXPECT_TRUE(b > a);
        EXPECT_FALSE(a > b);
        EXPECT_TRUE(a != b);
        EXPECT_FALSE(a == b);
    }
    // For equal ids both strict comparisons must be false, as ordered containers and sorting
    // require.
    RovNetId_ a = Id({1, 2, 3, 4, 5, 6}), b = Id({1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(a > b);
}

TEST(NetIdTest, ModuloTakesOctetTwoAndUnsignedDivisor) {
    // Only octet 2 enters the result: 37 % 10 is 7, whatever the other octets hold.
    const RovNetId_ id = Id({1, 2, 37, 4, 5, 6});
    EXPECT_EQ(id % 10, 7u);
    EXPECT_EQ(id % 37, 0u);
    EXPECT_EQ(id % 100, 37u);
    // Signed arithmetic would give 37 % -1 = 0; read as unsigned, the divisor exceeds 37 and
    // leaves it unchanged. INT_MIN likewise becomes 0x80000000.
    EXPECT_EQ(id % -1, 37u);  // 0xFFFFFFFF as divisor
    EXPECT_EQ(id % INT_MIN, 37u);
}

}  // namespace
