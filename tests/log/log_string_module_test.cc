// CQelLogString::LoadStringA and the module string tables behind it: a real shared object built
// with its table, the same table as a file, the search by file name along the library path, the
// text for a missing id, and files that are no module or whose table is damaged.
#include <errno.h>
#include <gtest/gtest.h>
#include <oxqel/log_string.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "log/log_string_support.h"
#include "oxqel/internal/resource_strings.h"
#include "routerd/router_fixture.h"

namespace {

using oxqel::test::ScopedEnv;
using oxqel::test::TempFolder;

QelLogHeader HeaderWithId(uint32_t id) {
    QelLogHeader header{};
    header.messageId = id;
    return header;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::string Text(const CQelLogString& s) { return std::string(s.GetString(), s.GetLength()); }

class LoadString : public testing::Test {
protected:
    ScopedEnv lcAll_{"LC_ALL", nullptr};
    ScopedEnv lcMessages_{"LC_MESSAGES", nullptr};
    ScopedEnv lang_{"LANG", "C"};
};

struct LookupCase {
    const char* name;
    const char* module;
    const char* lang;
    uint32_t id;
    const char* text;
};

class Lookups : public LoadString, public testing::WithParamInterface<LookupCase> {};

TEST_P(Lookups, AppendTheTextOfTheId) {
    const LookupCase& c = GetParam();
    ScopedEnv lang("LANG", c.lang);
    CQelLogString s;
    static_cast<CStringA&>(s) = "> ";
    EXPECT_EQ(s.LoadStringA(c.module, HeaderWithId(c.id)), 0u);
    EXPECT_EQ(Text(s), std::string("> ") + c.text);
}

INSTANTIATE_TEST_SUITE_P(
    LogString, Lookups,
    testing::Values(
        LookupCase{"EnglishFromTheModule", LOG_TEST_MODULE, "C", 1, "Server started on port %d"},
        LookupCase{"GermanFromTheModule", LOG_TEST_MODULE, "de_DE.UTF-8", 2,
                   "Task %s hat seinen Zyklus um %d us \xc3\xbc"
                   "berschritten"},
        LookupCase{"GermanFallsBackToEnglish", LOG_TEST_MODULE, "de_AT", 3, "English only"},
        LookupCase{"EscapesOfTheSource", LOG_TEST_MODULE, "C", 0x10, "Tab\tand line\nfeed"},
        LookupCase{"FromATableFile", LOG_TEST_TABLE, "C", 1, "Server started on port %d"},
        LookupCase{"MissingId", LOG_TEST_MODULE, "C", 7,
                   "Resource ID 7 not found in module " LOG_TEST_MODULE "!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadString, AModuleWithoutATableHasNoStrings) {
    CQelLogString s;
    EXPECT_EQ(s.LoadStringA("/proc/self/exe", HeaderWithId(1)), 0u);
    EXPECT_EQ(Text(s), "Resource ID 1 not found in module /proc/self/exe!");
}

TEST_F(LoadString, AFolderPartIsDroppedToSearchTheLibraryPath) {
    const std::string folder = std::filesystem::path(LOG_TEST_MODULE).parent_path().string();
    const std::string file = std::filesystem::path(LOG_TEST_MODULE).filename().string();
    ScopedEnv path("LD_LIBRARY_PATH", ("/nonexistent:" + folder).c_str());
    for (const std::string& module : {"C:\\Orlix\\Resource\\" + file, "/nonexistent/lib/" + file}) {
        CQelLogString s;
        EXPECT_EQ(s.LoadStringA(module.c_str(), HeaderWithId(7)), 0u) << module;
        EXPECT_EQ(Text(s), "Resource ID 7 not found in module " + module + "!");
    }
}

TEST_F(LoadString, AModuleNotFoundGivesTheSystemsErrorAndNoText) {
    const std::string file = "liboxqel_no_such_messages.so";
    ScopedEnv path("LD_LIBRARY_PATH", nullptr);
    TempFolder temp;
    const std::string notAModule = temp.Path() + "/notes.txt";
    WriteBytes(notAModule, {'h', 'e', 'l', 'l', 'o'});
    struct Case {
        std::string module;
        uint32_t error;
    };
    for (const Case& c : {Case{file, ENOENT}, Case{"C:\\nowhere\\" + file, ENOENT},
                          Case{notAModule, ENOEXEC}, Case{temp.Path(), EISDIR}}) {
        CQelLogString s;
        static_cast<CStringA&>(s) = "kept";
        EXPECT_EQ(s.LoadStringA(c.module.c_str(), HeaderWithId(1)), c.error) << c.module;
        EXPECT_EQ(Text(s), "kept");
    }
    CQelLogString s;
    EXPECT_EQ(s.LoadStringA(nullptr, HeaderWithId(1)), static_cast<uint32_t>(EINVAL));
}

TEST_F(LoadString, LongTextsAreCutTo255Characters) {
    TempFolder temp;
    const std::string table = temp.Path() + "/long.oxstr";
    WriteBytes(table, oxqel::EncodeStringTable({{"en", {{5, std::string(300, 'x')}}}}));
    CQelLogString s;
    ASSERT_EQ(s.LoadStringA(table.c_str(), HeaderWithId(5)), 0u);
    EXPECT_EQ(Text(s), std::string(255, 'x'));

    const std::string longName = temp.Path() + "/" + std::string(200, 'm') + ".oxstr";
    WriteBytes(longName, oxqel::EncodeStringTable({}));
    CQelLogString missing;
    ASSERT_EQ(missing.LoadStringA(longName.c_str(), HeaderWithId(9)), 0u);
    EXPECT_EQ(missing.GetLength(), 255);
}

// A table file or module cut short, or with bytes changed, is read as damaged or as whatever
// it still says, never beyond its bytes.
TEST(ModuleStringTable, DamagedFilesAreRefusedOrReadWithinTheirBytes) {
    TempFolder temp;
    const std::string path = temp.Path() + "/damaged";
    oxqel::ModuleStringTable table;
    for (const std::string& source : {std::string(LOG_TEST_TABLE), std::string(LOG_TEST_MODULE)}) {
        const std::vector<uint8_t> whole = ReadBytes(source);
        ASSERT_FALSE(whole.empty());
        ASSERT_EQ(table.Open(source), 0u);
        ASSERT_TRUE(table.Find(1, oxqel::UiLanguage::kEnglish));
        // Every length of the table file; in the module the headers at both ends.
        for (size_t n = 0; n < whole.size(); n += (n < 256 || whole.size() - n < 4096) ? 1 : 61) {
            WriteBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + n));
            const uint32_t e = table.Open(path);
            EXPECT_TRUE(e == 0 || e == ENOEXEC) << source << " cut at " << n << ": " << e;
            (void)table.Find(1, oxqel::UiLanguage::kGerman);
        }
        std::mt19937 random(7);
        for (int round = 0; round < 2000; ++round) {
            std::vector<uint8_t> bytes = whole;
            for (int k = 0; k < 4; ++k)
                bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
            WriteBytes(path, bytes);
            const uint32_t e = table.Open(path);
            EXPECT_TRUE(e == 0 || e == ENOEXEC) << source << " round " << round << ": " << e;
            for (uint32_t id : {1u, 2u, 3u, 0x10u})
                (void)table.Find(id, oxqel::UiLanguage::kGerman);
        }
    }
}

TEST(ModuleStringTable, EditionsFallBackToEnglishThenToAny) {
    TempFolder temp;
    const std::string path = temp.Path() + "/editions.oxstr";
    WriteBytes(path, oxqel::EncodeStringTable(
                         {{"de", {{1, "eins"}, {3, "drei"}}}, {"en", {{1, "one"}, {2, "two"}}}}));
    oxqel::ModuleStringTable table;
    ASSERT_EQ(table.Open(path), 0u);
    using L = oxqel::UiLanguage;
    EXPECT_EQ(table.Find(1, L::kGerman), "eins");
    EXPECT_EQ(table.Find(1, L::kEnglish), "one");
    EXPECT_EQ(table.Find(2, L::kGerman), "two");
    EXPECT_EQ(table.Find(3, L::kEnglish), "drei");
    EXPECT_FALSE(table.Find(4, L::kEnglish));
}

}  // namespace
