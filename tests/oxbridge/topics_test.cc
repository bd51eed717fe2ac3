// Topic names: a symbol name as one level that can add no level, wildcard or empty level, read
// back exactly; what a configured prefix and topic form may hold.
#include "topics.h"

#include <gtest/gtest.h>

namespace oxqel::bridge {
namespace {

TEST(Topics, NamesBecomeOneLevelAndReadBack) {
    struct Case {
        std::string name, level;
    };
    // The percent sign is escaped too, or 50% could not be read back. A $ is escaped only at the
    // start, where it would mark a topic as special: $SYS becomes %24SYS, but A$B stays. The name
    // with a NUL gives its length, as the literal would otherwise end at the A.
    const Case cases[] = {
        {"MAIN.COUNTER", "MAIN.COUNTER"},
        {"MAIN.MATRIX[2,3]", "MAIN.MATRIX[2,3]"},
        {"MAIN.P_COUNTER^", "MAIN.P_COUNTER^"},
        {"A/B", "A%2FB"},
        {"#", "%23"},
        {"A+B", "A%2BB"},
        {"50%", "50%25"},
        {"$SYS", "%24SYS"},
        {"A$B", "A$B"},
        {std::string("A\0B", 3), "A%00B"},
        {"tab\there\x7F", "tab%09here%7F"},
        {"\xC3\xA4pfel", "\xC3\xA4pfel"},      // UTF-8 stays
        {"bad\xC3(", "bad%C3("},               // a lead byte without its follower
        {"\xED\xA0\x80", "%ED%A0%80"},         // a surrogate is not UTF-8
        {"\xF4\x90\x80\x80", "%F4%90%80%80"},  // beyond U+10FFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const std::string level = EscapeLevel(c.name);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(level.find_first_of("/+#"), std::string::npos);
        // The escaped level must also pass the check that configured prefixes go through, which
        // covers control characters and UTF-8.
        EXPECT_EQ(TopicProblem("oxqel/" + level, "t"), "");
        EXPECT_EQ(UnescapeLevel(level), c.name);
    }
}

TEST(Topics, UnescapeRefusesAPercentWithoutTwoHexDigits) {
    for (const char* level : {"A%", "A%2", "A%G0", "%%", "A%2g"}) {
        EXPECT_EQ(UnescapeLevel(level), std::nullopt) << level;
    }
    // Lower case digits are read although EscapeLevel writes upper case, so A%2fB and A%2FB give
    // the same name.
    EXPECT_EQ(UnescapeLevel("A%2fB"), "A/B");
}

TEST(Topics, WhatAPrefixOrALevelMayNotHold) {
    struct Case {
        std::string text;
        bool level;
        std::string problem;  // a part of it; empty: none
    };
    // The flag picks the check: false for a prefix, which may have several levels, true for a
    // single level, where a slash is itself the problem.
    const Case cases[] = {
        {"oxqel", false, ""},
        {"plant/line 1", false, ""},
        {"", false, "is empty"},
        {"/oxqel", false, "empty level"},
        {"oxqel/", false, "empty level"},
        {"a//b", false, "empty level"},
        {"a/+/b", false, "wildcard '+'"},
        {"a#", false, "wildcard '#'"},
        {"$SYS", false, "starting with '$'"},
        {"a/$b", false, "starting with '$'"},
        {std::string("a\0b", 3), false, "control character"},
        {"a\xFF", false, "not UTF-8"},
        {"press-1", true, ""},
        {"a/b", true, "holds a '/'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string p = c.level ? LevelProblem(c.text, "it") : TopicProblem(c.text, "it");
        // No problem has to be compared as a whole, since find of an empty text succeeds in any
        // string.
        if (c.problem.empty()) {
            EXPECT_EQ(p, "");
        } else {
            EXPECT_NE(p.find(c.problem), std::string::npos) << p;
        }
    }
}

TEST(Topics, FormsAndTheBasesTheyGive) {
    // Base fills in the placeholders and leaves off the closing /{name}, to which a symbol's level
    // is then added.
    EXPECT_EQ(TopicForm::Problem("{prefix}/{node}/{port}/{name}"), "");
    EXPECT_EQ(TopicForm("{prefix}/{node}/{port}/{name}").Base("oxqel", "10.1.2.3.1.1", 851),
              "oxqel/10.1.2.3.1.1/851");
    // The prefix is optional and two placeholders may share a level, so x appears nowhere and
    // press and 852 become press-852.
    EXPECT_EQ(TopicForm("site/{node}-{port}/{name}").Base("x", "press", 852), "site/press-852");
    // A prefix may bring several levels of its own; the node and port go unused as the form does
    // not name them.
    EXPECT_EQ(TopicForm("{prefix}/{name}").Base("a/b", "n", 1), "a/b");
    const TopicForm noPort("{prefix}/{node}/{name}");
    EXPECT_TRUE(noPort.UsesNode());
    EXPECT_FALSE(noPort.UsesPort());
    struct Case {
        const char* form;
        const char* problem;
    };
    // A form can end correctly and still be refused: {prefix}/{name}/{name} fails for its first
    // {name}, not its last.
    const Case bad[] = {
        {"{prefix}/{node}/{port}", "must end with /{name}"},
        {"{name}", "must end with /{name}"},
        {"{prefix}/{name}/{name}", "{name} ends it, once"},
        {"{prefix}/{host}/{name}", "not {host}"},
        {"{prefix}/{node}{node}/{name}", "{node} twice"},
        {"{prefix}/{node/{name}", "without its '}'"},
        {"{prefix}/node}/{name}", "without its '{'"},
        {"{prefix}//{name}", "empty level"},
        {"{prefix}/+/{name}", "wildcard"},
        {"$x/{name}", "starting with '$'"},
    };
    // Bad forms go only through Problem; no TopicForm is built from one.
    for (const Case& c : bad) {
        const std::string p = TopicForm::Problem(c.form);
        EXPECT_NE(p.find(c.problem), std::string::npos) << c.form << ": " << p;
    }
}

}  // namespace
}  // namespace oxqel::bridge
