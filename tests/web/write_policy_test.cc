/*
 * Checks which variable names a WritePolicy lets a tool write: the allow switch comes first, then
 * the patterns, and an empty pattern list permits every name.
 */
#include "write_policy.h"

#include <gtest/gtest.h>
#include <oxqel/value.h>

#include <string>

namespace oxqel::tool {
namespace {

TEST(WritePolicy, NothingWithoutAllowWriteEverythingWithoutPatterns) {
    EXPECT_FALSE(WritePolicy().MayWrite("MAIN.MESSAGE"));
    EXPECT_FALSE(WritePolicy(false, {"*"}).MayWrite("MAIN.MESSAGE"));
    EXPECT_TRUE(WritePolicy(true, {}).MayWrite("MAIN.MESSAGE"));
}

TEST(WritePolicy, PatternsOverTheWholeNameAsGiven) {
    // "*" also spans dots, "?" stands for exactly one character, and a backslash makes a bracket
    // literal. So "BASE.?INT" accepts BASE.DINT but not BASE.INT.
    const WritePolicy policy(true, {"MAIN.MESSAGE", "MAIN.AXIS.*", R"(MAIN.MATRIX\[1,*\])",
                                    "MAIN.P_COUNTER^", "BASE.?INT"});
    struct Case {
        const char* name;
        bool allowed;
    };
    const Case cases[] = {
        {"MAIN.MESSAGE", true},
        {"main.message", true},
        {"MAIN.MESSAGE2", false},
        {"XMAIN.MESSAGE", false},
        {"MAIN.MESS", false},
        {"MAIN.AXIS.VELO", true},
        {"MAIN.AXIS.LIMITS.LOW", true},
        {"MAIN.AXIS", false},
        {"MAIN.MATRIX[1,2]", true},
        {"MAIN.MATRIX[2,1]", false},
        {"MAIN.MATRIX", false},
        {"MAIN.P_COUNTER^", true},
        {"MAIN.P_COUNTER", false},
        {"BASE.DINT", true},
        {"BASE.INT", false},
        {"BASE.LINT", true},
    };
    for (const Case& c : cases) EXPECT_EQ(policy.MayWrite(c.name), c.allowed) << c.name;
}

TEST(NameMatchesWhole, AZeroByteNeverMatches) {
    // The explicit length of 14 keeps the zero byte and the X after the 12 visible characters. A
    // comparison that stopped at the zero would wrongly match.
    EXPECT_FALSE(NameMatchesWhole("MAIN.MESSAGE", std::string("MAIN.MESSAGE\0X", 14)));
    EXPECT_FALSE(NameMatchesWhole(std::string("*\0", 2), "MAIN.MESSAGE"));
    EXPECT_TRUE(NameMatchesWhole("*", "MAIN.MESSAGE"));
    // Listing patterns keep their meaning: without a wildcard, a part of the name.
    EXPECT_TRUE(NameMatches("MESS", "MAIN.MESSAGE"));
    // The same pattern fails here because the whole name must match.
    EXPECT_FALSE(NameMatchesWhole("MESS", "MAIN.MESSAGE"));
}

}  // namespace
}  // namespace oxqel::tool
