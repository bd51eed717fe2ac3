/*
 * Checks how the language of the user interface is chosen and how a text is found in it. The
 * choice is tested first as a pure function of three strings, then through the process
 * environment, which a guard object sets. The lookup runs on two small tables, English and German,
 * whose ids overlap only in part, so that each way of finding or missing an id occurs.
 */
#include "oxqel/internal/resource_strings.h"

#include <gtest/gtest.h>

#include "texts/env_guard.h"

namespace oxqel {
namespace {

TEST(UiLanguage, FirstSetVariableOfLcAllLcMessagesLangDecides) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        UiLanguage expected;
    };
    // The first variable that is neither null nor empty decides alone, even when its language is
    // not supported: "fr_FR.UTF-8" gives English although LANG says German.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, UiLanguage::kEnglish},
        {nullptr, nullptr, "de_DE.UTF-8", UiLanguage::kGerman},
        {nullptr, "de_AT", "en_US.UTF-8", UiLanguage::kGerman},
        {nullptr, "en_GB.UTF-8", "de_DE.UTF-8", UiLanguage::kEnglish},
        {"de_CH.UTF-8", "en_US", "en_US", UiLanguage::kGerman},
        {"C", "de_DE", "de_DE", UiLanguage::kEnglish},
        {"POSIX", nullptr, "de_DE", UiLanguage::kEnglish},
        {"", "", "de_DE.UTF-8", UiLanguage::kGerman},  // empty counts as unset
        {"", "en_US", "de_DE", UiLanguage::kEnglish},
        {"de", nullptr, nullptr, UiLanguage::kGerman},
        {"de.UTF-8", nullptr, nullptr, UiLanguage::kGerman},
        {"de@euro", nullptr, nullptr, UiLanguage::kGerman},
        {"deu", nullptr, nullptr, UiLanguage::kEnglish},  // not the language code "de"
        {"fr_FR.UTF-8", nullptr, "de_DE", UiLanguage::kEnglish},
        {"d", nullptr, nullptr, UiLanguage::kEnglish},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.lcAll ? c.lcAll : "(unset)") << " / "
                                        << (c.lcMessages ? c.lcMessages : "(unset)") << " / "
                                        << (c.lang ? c.lang : "(unset)"));
        EXPECT_EQ(UiLanguageFrom(c.lcAll, c.lcMessages, c.lang), c.expected);
    }
}

TEST(UiLanguage, UserLanguageReadsTheEnvironment) {
    test::LocaleEnvGuard guard;
    guard.Use(nullptr, nullptr, "de_DE.UTF-8");
    EXPECT_EQ(UserUiLanguage(), UiLanguage::kGerman);
    // LC_ALL now outranks the German LANG that decided the check before.
    guard.Use("en_US.UTF-8", nullptr, "de_DE.UTF-8");
    EXPECT_EQ(UserUiLanguage(), UiLanguage::kEnglish);
    guard.Use(nullptr, nullptr, nullptr);
    EXPECT_EQ(UserUiLanguage(), UiLanguage::kEnglish);
}

TEST(StringTable, GermanEditionFallsBackToEnglishPerId) {
    static constexpr ResourceString english[] = {{1, "one"}, {2, "two"}, {7, "seven"}};
    static constexpr ResourceString german[] = {{2, "zwei"}, {9, "neun"}};
    // A row added out of order stops the build instead of failing a lookup at run time.
    static_assert(IsSortedById(english) && IsSortedById(german));
    constexpr StringTable table(english, german);

    EXPECT_STREQ(table.Find(2, UiLanguage::kEnglish), "two");
    EXPECT_STREQ(table.Find(2, UiLanguage::kGerman), "zwei");
    EXPECT_STREQ(table.Find(1, UiLanguage::kGerman), "one");
    // The fallback works in one direction only: id 9 exists just in German, so the English lookup
    // finds nothing.
    EXPECT_STREQ(table.Find(9, UiLanguage::kGerman), "neun");
    EXPECT_EQ(table.Find(9, UiLanguage::kEnglish), nullptr);
    // Misses on all sides of the ids: below the first, in the gaps at 3 and 8, and above the last.
    for (uint32_t missing : {0u, 3u, 8u, 0xFFFFFFFFu}) {
        EXPECT_EQ(table.Find(missing, UiLanguage::kEnglish), nullptr) << missing;
        EXPECT_EQ(table.Find(missing, UiLanguage::kGerman), nullptr) << missing;
    }
}

}  // namespace
}  // namespace oxqel
