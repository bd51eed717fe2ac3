/*
 * Compares the lookups for result codes, error codes, states, transmission modes, library strings
 * and system codes with reference lists. A list is walked through the public function first, and
 * further tests probe values outside it, so a missing text and an unexpected one both show up. The
 * library strings depend on the locale, so their tests share a fixture that sets the environment
 * before looking anything up. Codes with own texts are not in the reference lists and are checked
 * for presence, prefix or uniqueness instead of exact wording.
 */
#include <gtest/gtest.h>
#include <oxqel/texts.h>

#include <cstring>
#include <set>
#include <string>

#include "services/texts_tables.h"
#include "texts/env_guard.h"
#include "texts/reference_texts.h"

namespace oxqel {
namespace {

using test::kEnglishStrings;
using test::kGermanDifferences;
using test::kQelCodeTexts;
using test::kResultCodeTexts;
using test::kSystemCodeTexts;

// The casts let tests pass numbers that have no enumerator, such as 20 or -1.
nQelState State(int32_t v) { return static_cast<nQelState>(v); }
nQelTransMode Mode(int32_t v) { return static_cast<nQelTransMode>(v); }
// Codes are written as unsigned hex but several functions take a signed value; 0x80004000 becomes
// negative with its bits unchanged.
int32_t Signed(uint32_t v) { return static_cast<int32_t>(v); }

// Device-services codes that carry texts of our own in the result-code and string tables.
std::vector<uint32_t> OwnQelCodes() {
    // 0x724 to 0x72B are eight codes and 0x72D to 0x732 six, 14 in all; 0x72C is left out on
    // purpose of the split loops.
    std::vector<uint32_t> codes;
    for (uint32_t c = 0x724; c <= 0x72B; ++c) codes.push_back(c);
    for (uint32_t c = 0x72D; c <= 0x732; ++c) codes.push_back(c);
    return codes;
}

// Turns a null result into "(null)", so a missing text fails a comparison readably; building a
// std::string from null is undefined. The size must not exceed the 512 bytes of the local buffer.
std::string Orx(uint32_t id, uint32_t size = 512) {
    char buffer[512];
    const char* text = ORXSysGetErrorString(id, buffer, size);
    return text ? std::string(text) : std::string("(null)");
}

TEST(HResultText, EveryPublishedResultCodeHasItsText) {
    for (const auto& e : kResultCodeTexts)
        EXPECT_STREQ(QelGetHResultText(Signed(e.code)), e.text) << std::hex << e.code;
    // This list holds the short codes, so the base is added to get the result-code form the
    // function expects.
    for (const auto& e : kQelCodeTexts)
        EXPECT_STREQ(QelGetHResultText(Signed(kQelResultCodeBase + e.code)), e.text)
            << std::hex << e.code;
}

TEST(HResultText, EveryOtherValueGivesTheEmptyText) {
    // The short code 0x701 has a text in QelGetErrorText but none here, and 0x18110701 differs
    // from 0x98110701 only in bit 31, so that bit counts in this lookup.
    for (uint32_t hr : {0u, 1u, 0x701u, 0x80004000u, 0x80004006u, 0x98110000u, 0x98110737u,
                        0x98110745u, 0x18110701u, 0xFFFFFFFFu}) {
        const char* text = QelGetHResultText(Signed(hr));
        // The answer for an unknown value is an empty string and not null, so callers can print it
        // directly.
        ASSERT_NE(text, nullptr) << std::hex << hr;
        EXPECT_STREQ(text, "") << std::hex << hr;
    }
}

TEST(ErrorText, DeviceServicesCodesReadTheirResultCodeForm) {
    for (const auto& e : kQelCodeTexts)
        EXPECT_STREQ(QelGetErrorText(Signed(e.code)), e.text) << std::hex << e.code;
    EXPECT_STREQ(QelGetErrorText(0x701), "service is not supported by server");
}

TEST(ErrorText, ZeroAndCodesPastTheTableGiveTheEmptyText) {
    // 0x741 is empty here although ORXSysGetErrorString has a text for it: the two functions do
    // not cover the same codes.
    for (uint32_t code : {0u, 0x6u, 0x737u, 0x741u, 0x745u, 0x752u, 0x1000u}) {
        const char* text = QelGetErrorText(Signed(code));
        ASSERT_NE(text, nullptr) << std::hex << code;
        EXPECT_STREQ(text, "") << std::hex << code;
    }
}

TEST(ErrorText, OpenCodesOfTheDeviceServicesBlockHaveOwnTexts) {
    std::set<std::string> seen;
    for (uint32_t code : OwnQelCodes()) {
        std::string text = QelGetErrorText(Signed(code));
        EXPECT_FALSE(text.empty()) << std::hex << code;
        // insert reports false in second when the text is already in the set, which exposes a text
        // used for two codes.
        EXPECT_TRUE(seen.insert(text).second) << "text used twice: " << text;
    }
}

TEST(ResultCodeTable, HoldsExactlyThePublishedAndOwnEntries) {
    // The count fails when the table has gained or lost an entry, even one that no other test
    // looks up.
    EXPECT_EQ(ResultCodeTexts().size(),
              std::size(kResultCodeTexts) + std::size(kQelCodeTexts) + OwnQelCodes().size());
    // Looking up each entry by its own code also catches a code listed twice with different texts,
    // since one lookup can return only one of them.
    for (const CodeText& e : ResultCodeTexts())
        EXPECT_STREQ(QelGetHResultText(Signed(e.code)), e.text);
}

TEST(StateText, EverySlotAndTheValuesOutsideTheTable) {
    // Slots 17 to 19 are inside the table but hold null. Values from 20 up and negative ones are
    // outside it and give the text of slot 0, "INVALID".
    const char* const expected[20] = {
        "INVALID", "IDLE",    "RESET",        "INIT",      "START", "RUN",      "STOP",
        "SAVECFG", "LOADCFG", "POWERFAILURE", "POWERGOOD", "ERROR", "SHUTDOWN", "SUSPEND",
        "RESUME",  "CONFIG",  "RECONFIG",     nullptr,     nullptr, nullptr};
    for (int32_t v = 0; v < 20; ++v) {
        SCOPED_TRACE(v);
        const char* a = QelGetStateTextA(State(v));
        const wchar_t* w = QelGetStateTextW(State(v));
        if (!expected[v]) {
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(w, nullptr);
            continue;
        }
        EXPECT_STREQ(a, expected[v]);
        // The iterator constructor widens char by char, which is enough because the names are
        // plain ASCII.
        EXPECT_EQ(std::wstring(w), std::wstring(a, a + std::strlen(a)));
    }
    EXPECT_STREQ(QelGetStateTextA(QELSTATE_RUN), "RUN");
    EXPECT_STREQ(QelGetStateTextW(QELSTATE_RECONFIG), L"RECONFIG");
    for (int32_t v : {20, 21, 1000, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_STREQ(QelGetStateTextA(State(v)), "INVALID") << v;
        EXPECT_STREQ(QelGetStateTextW(State(v)), L"INVALID") << v;
    }
}

TEST(TransmodeText, EverySlotAndTheValuesOutsideTheTable) {
    for (int32_t v = 0; v < 32; ++v) {
        SCOPED_TRACE(v);
        const char* a = QelGetTransmodeTextA(Mode(v));
        const wchar_t* w = QelGetTransmodeTextW(Mode(v));
        // Three kinds of slot are told apart: 5 to 9 give an empty text, 11 to 31 give null, and
        // the others have a name.
        const char* expected = v == 0    ? "NOTRANS"
                               : v == 1  ? "CLIENTCYCLE"
                               : v == 2  ? "CLIENTONCHANGE"
                               : v == 3  ? "SERVERCYCLE"
                               : v == 4  ? "SERVERONCHANGE"
                               : v <= 9  ? ""
                               : v == 10 ? "CLIENT1REQ"
                                         : nullptr;
        if (!expected) {
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(w, nullptr);
            continue;
        }
        ASSERT_NE(a, nullptr);
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(a, expected);
        EXPECT_EQ(std::wstring(w), std::wstring(a, a + std::strlen(a)));
    }
    EXPECT_STREQ(QelGetTransmodeTextA(QELTRANS_SERVERONCHANGE), "SERVERONCHANGE");
    EXPECT_STREQ(QelGetTransmodeTextW(QELTRANS_CLIENT1REQ), L"CLIENT1REQ");
    // Outside 0 to 31 the answer is the text of slot 0, not null as for the unused slots 11 to 31.
    for (int32_t v : {32, 33, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_STREQ(QelGetTransmodeTextA(Mode(v)), "NOTRANS") << v;
        EXPECT_STREQ(QelGetTransmodeTextW(Mode(v)), L"NOTRANS") << v;
    }
}

// googletest builds a new fixture object for each test, so env_ saves the variables before the
// body runs and restores them after it, even when an assertion ends the test early.
class LibraryStringsTest : public testing::Test {
protected:
    // LC_ALL and LC_MESSAGES are unset because either would outrank LANG and decide the edition.
    void English() { env_.Use(nullptr, nullptr, "en_US.UTF-8"); }
    void German() { env_.Use(nullptr, nullptr, "de_DE.UTF-8"); }
    void Edition(bool german) { german ? German() : English(); }

    test::LocaleEnvGuard env_;
};

TEST_F(LibraryStringsTest, EnglishEditionHasEveryPublishedText) {
    English();
    for (const auto& e : kEnglishStrings) EXPECT_EQ(Orx(e.code), e.text) << std::hex << e.code;
    // The trailing blanks belong to the texts: one here, two for 0x741.
    EXPECT_EQ(Orx(0x715), "QEL ERROR: Notification client not registered ");
    EXPECT_EQ(Orx(0x741), "QEL ERROR: invalid parameter at service call  ");
    EXPECT_EQ(Orx(0x742), "QEL ERROR: connect list is empty");
}

TEST_F(LibraryStringsTest, GermanEditionDiffersInExactlyFiveIds) {
    German();
    // Ids in the difference list must show their German text; every other English id must read the
    // same in the German edition, so a stray translation fails.
    std::set<uint32_t> differing;
    for (const auto& d : kGermanDifferences) {
        EXPECT_EQ(Orx(d.code), d.text) << std::hex << d.code;
        differing.insert(d.code);
    }
    for (const auto& e : kEnglishStrings) {
        if (differing.count(e.code)) continue;
        EXPECT_EQ(Orx(e.code), e.text) << std::hex << e.code;
    }
    EXPECT_EQ(Orx(0x742), "QEL ERROR: polling list is empty");
}

TEST_F(LibraryStringsTest, OpenIdsHaveOwnTextsInBothEditions) {
    std::vector<uint32_t> ids = OwnQelCodes();
    for (bool german : {false, true}) {
        Edition(german);
        // rfind with position 0 can match only at the start, so a result of 0 means that the text
        // begins with the prefix.
        EXPECT_EQ(Orx(0xA).rfind("GLOBAL: ", 0), 0u) << Orx(0xA);
        EXPECT_EQ(Orx(0x10).rfind("GLOBAL: ", 0), 0u) << Orx(0x10);
        for (uint32_t id : ids) {
            std::string text = Orx(id);
            EXPECT_EQ(text.rfind("QEL ERROR: ", 0), 0u) << std::hex << id << ": " << text;
            // A text made of the bare prefix would pass the check above, so something must follow
            // it.
            EXPECT_GT(text.size(), std::strlen("QEL ERROR: ")) << std::hex << id;
        }
    }
}

TEST_F(LibraryStringsTest, OnlyPublishedAndOwnIdsHaveText) {
    std::set<uint32_t> expected;
    for (const auto& e : kEnglishStrings) expected.insert(e.code);
    for (uint32_t id : OwnQelCodes()) expected.insert(id);
    // These two have own texts as well but lie outside the device-services block that OwnQelCodes
    // covers.
    expected.insert({0xA, 0x10});
    for (bool german : {false, true}) {
        Edition(german);
        std::set<uint32_t> found;
        // Eight bytes cut most texts short, but only null or not null matters here.
        char buffer[8];
        for (uint32_t id = 0; id <= 0x10000; ++id)
            if (ORXSysGetErrorString(id, buffer, sizeof buffer)) found.insert(id);
        // 0x80006000 has no text here although GetErrorString finds one: this lookup does not
        // ignore bit 31.
        for (uint32_t id : {0x7FFFFFFFu, 0x80000000u, 0x80006000u, 0xFFFFFFFFu})
            EXPECT_EQ(ORXSysGetErrorString(id, buffer, sizeof buffer), nullptr) << std::hex << id;
        // Comparing whole sets reports missing and surplus ids alike.
        EXPECT_EQ(found, expected) << (german ? "German" : "English");
    }
}

TEST_F(LibraryStringsTest, CopyIsCutToTheBufferAndAlwaysTerminated) {
    English();
    char buffer[16];
    // The fill makes a write past the given size visible. With size 8, seven characters and the
    // terminator fill buffer[0] to buffer[7], so buffer[8] must still be 'x'.
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(ORXSysGetErrorString(0x14, buffer, 8), buffer);
    EXPECT_STREQ(buffer, "Win32 E");
    EXPECT_EQ(buffer[8], 'x');  // nothing written past size

    // Size 1 has room for the terminator only, and the call still succeeds.
    ASSERT_EQ(ORXSysGetErrorString(0x14, buffer, 1), buffer);
    EXPECT_STREQ(buffer, "");

    const std::string full = "Win32 Error in RovSyncSend!";
    // The text has 27 characters, so 28 bytes are the smallest buffer that holds it uncut.
    char exact[28];
    ASSERT_EQ(ORXSysGetErrorString(0x14, exact, sizeof exact), exact);
    EXPECT_EQ(std::string(exact), full);
}

TEST_F(LibraryStringsTest, NoBufferOrZeroSizeGivesNullAndWritesNothing) {
    English();
    char buffer[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(ORXSysGetErrorString(0x14, nullptr, 8), nullptr);
    EXPECT_EQ(ORXSysGetErrorString(0x14, buffer, 0), nullptr);
    // The array has no terminator, so the length is given explicitly.
    EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST(SystemCodes, EveryPublishedCodeHasItsText) {
    for (const auto& e : kSystemCodeTexts)
        EXPECT_STREQ(GetErrorString(e.code), e.text) << std::hex << e.code;
    const std::string clock = GetErrorString(0x1013);
    // Only the first line is compared exactly; the size check below requires more text after it.
    const std::string head = "RTIME: system clock setup fails. \r\n";
    EXPECT_EQ(clock.rfind(head, 0), 0u);
    EXPECT_GT(clock.size(), head.size());
}

TEST(SystemCodes, CodesCompareWithBit31Cleared) {
    // Bit 31 is dropped before comparing: 0x80006000 and 0x6000 find the same text, and 0x80000001
    // finds that of code 1.
    EXPECT_STREQ(GetErrorString(0x80000001), "GLOBAL: internal error");
    EXPECT_STREQ(GetErrorString(0x6000), "PLC: error loading boot project");
    EXPECT_STREQ(GetErrorString(0x80006000), "PLC: error loading boot project");
    EXPECT_STREQ(GetErrorString(0x6001), "PLC: error loading retain data");
    EXPECT_STREQ(GetErrorString(0x80004000), "NC: internal error");
}

TEST(SystemCodes, CodesWithoutTextGiveNull) {
    // 0xFFFFFFFF turns into 0x7FFFFFFF once bit 31 is cleared, so the last two values ask for the
    // same code.
    for (uint32_t code : {0x0u, 0x13u, 0x18u, 0x506u, 0x1015u, 0x1021u, 0x2041u, 0x2075u, 0x20C3u,
                          0x2A03u, 0x4002u, 0x4156u, 0x6002u, 0x7FFFFFFFu, 0xFFFFFFFFu})
        EXPECT_EQ(GetErrorString(code), nullptr) << std::hex << code;
}

TEST(SystemCodes, TableHas296UniqueEntriesAndItsTerminator) {
    auto table = SystemCodeTable();
    // 296 entries plus the terminator, whose null text must not be handed to strlen; hence
    // first(296) below.
    ASSERT_EQ(table.size(), 297u);
    EXPECT_EQ(table.back().code, kSystemCodeTableEnd);
    EXPECT_EQ(table.back().text, nullptr);
    std::set<uint32_t> codes;
    for (const CodeText& e : table.first(296)) {
        // Uniqueness is judged with bit 31 cleared, as in the lookup: entries for 0x6000 and
        // 0x80006000 would collide and one could never be found.
        EXPECT_TRUE(codes.insert(e.code & 0x7FFFFFFF).second) << "twice: " << std::hex << e.code;
        ASSERT_NE(e.text, nullptr) << std::hex << e.code;
        EXPECT_GT(std::strlen(e.text), 0u) << std::hex << e.code;
        // This compares pointers, not characters: the lookup must return the table's own string.
        EXPECT_EQ(GetErrorString(e.code), e.text) << std::hex << e.code;
    }
}

TEST(SystemCodes, OpenCodesHaveOwnTexts) {
    // Both ends are included, so range(0x2082, 0x2082) yields one code.
    auto range = [](uint32_t first, uint32_t last) {
        std::vector<uint32_t> v;
        for (uint32_t c = first; c <= last; ++c) v.push_back(c);
        return v;
    };
    std::vector<uint32_t> io;
    for (auto part : {range(0x2010, 0x202F), range(0x2031, 0x203E), range(0x2047, 0x205E),
                      range(0x2067, 0x2070), range(0x2072, 0x2074), range(0x2076, 0x207F),
                      range(0x2082, 0x2082), range(0x2084, 0x2084), range(0x2086, 0x2089),
                      range(0x208E, 0x20A6), range(0x20A8, 0x20AF), range(0x20B4, 0x20B4),
                      range(0x20BE, 0x20BF), range(0x20C1, 0x20C2), range(0x2A04, 0x2A0F)})
        io.insert(io.end(), part.begin(), part.end());
    // Guards the list above against a mistyped bound: 32 + 14 + 24 + 10 + 3 + 10 + 1 + 1 + 4 + 25
    // + 8 + 1 + 2 + 2 + 12 = 149.
    ASSERT_EQ(io.size(), 149u);
    std::set<std::string> seen;
    for (uint32_t code : io) {
        const char* text = GetErrorString(code);
        ASSERT_NE(text, nullptr) << std::hex << code;
        EXPECT_EQ(std::string(text).rfind("IO: ", 0), 0u) << text;
        EXPECT_TRUE(seen.insert(text).second) << "text used twice: " << text;
    }
    const char* global = GetErrorString(0x10);
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(std::string(global).rfind("GLOBAL: ", 0), 0u) << global;
}

}  // namespace
}  // namespace oxqel
