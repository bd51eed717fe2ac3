/*
 * Checks how a request target is split into a decoded path and parameters, and how a list of names
 * is cut at its commas.
 */
#include "query.h"

#include <gtest/gtest.h>

namespace oxqel::web {
namespace {

TEST(RequestTarget, PathAndParametersDecoded) {
    // "%2C" becomes a comma, "+" a space, and the empty piece in "&&" is skipped. "flag" has an
    // empty value, while an absent name gives null.
    const auto t = ParseRequestTarget("/api/v1/values?names=MAIN.A%2CB+C&target=851&&flag");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->path, "/api/v1/values");
    ASSERT_NE(t->Param("names"), nullptr);
    EXPECT_EQ(*t->Param("names"), "MAIN.A,B C");
    EXPECT_EQ(*t->Param("target"), "851");
    EXPECT_EQ(*t->Param("flag"), "");
    EXPECT_EQ(t->Param("other"), nullptr);
}

TEST(RequestTarget, TheLastOfARepeatedParameterCounts) {
    EXPECT_EQ(*ParseRequestTarget("/x?target=1&target=2")->Param("target"), "2");
}

TEST(RequestTarget, RefusedWhenNotAPathOrBrokenEscapes) {
    for (const char* bad : {"", "api/v1", "http://host/x", "/x?a=%", "/x?a=%4", "/x?a=%zz", "/x%2",
                            "/x?a=%00", "/%00"}) {
        EXPECT_FALSE(ParseRequestTarget(bad)) << bad;
    }
}

TEST(SplitNames, CommasInsideBracketsStayInTheName) {
    EXPECT_EQ(SplitNames("MAIN.A, MAIN.MATRIX[2,3],,MAIN.B "),
              (std::vector<std::string>{"MAIN.A", "MAIN.MATRIX[2,3]", "MAIN.B"}));
    EXPECT_EQ(SplitNames("A[1,[2,3]],B"), (std::vector<std::string>{"A[1,[2,3]]", "B"}));
    // Surplus closing brackets must not push the nesting depth below zero, or the comma after them
    // would no longer split.
    EXPECT_EQ(SplitNames("A]],B"), (std::vector<std::string>{"A]]", "B"}));
    // An unclosed bracket keeps the rest as one name.
    EXPECT_EQ(SplitNames("A[1,2"), (std::vector<std::string>{"A[1,2"}));
    EXPECT_TRUE(SplitNames(" , ").empty());
}

}  // namespace
}  // namespace oxqel::web
