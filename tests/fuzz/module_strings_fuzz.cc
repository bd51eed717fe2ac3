// Module string tables read as data: the file a log message's module names, an ELF object with
// its string table section or a table file.
// Input: mode (bit 0: the rest describes editions to encode; otherwise the rest is the file).
// Properties: opening answers 0 or an error number and leaves no table on failure; a table file
// opens exactly when it is well formed; every text found lies in the table; an encoded table is
// well formed and gives back each edition's last text of every id.
#include <oxqel/log_string.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "fuzz/fuzz_support.h"
#include "oxqel/internal/resource_strings.h"

namespace {

using oxqel::ModuleStringTable;
using oxqel::UiLanguage;
using oxqel::fuzz::Bytes;
using oxqel::fuzz::FuzzInput;

std::string WriteFile(const uint8_t* data, size_t size) {
    static const std::string path = oxqel::fuzz::PrivateFolder() + "/module";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

void OpenFile(const uint8_t* data, size_t size) {
    const std::string path = WriteFile(data, size);
    ModuleStringTable table;
    const uint32_t r = table.Open(path);
    const bool tableFile =
        size >= sizeof oxqel::kStringTableMagic &&
        std::memcmp(data, oxqel::kStringTableMagic, sizeof oxqel::kStringTableMagic) == 0;
    if (tableFile) FUZZ_CHECK((r == 0) == oxqel::IsWellFormedStringTable({data, size}));
    for (uint32_t id : {0u, 1u, 2u, 100u, 0xFFFFFFFFu}) {
        for (UiLanguage language : {UiLanguage::kEnglish, UiLanguage::kGerman}) {
            const auto text = table.Find(id, language);
            FUZZ_CHECK(r == 0 || !text);
            if (text) oxqel::fuzz::TouchBytes(text->data(), text->size());
        }
    }
    // The logger's way in: a message id looked up in the module a message names.
    QelLogHeader header{};
    header.messageId = 1;
    CQelLogString s;
    FUZZ_CHECK(s.LoadStringA(path.c_str(), header) == r);
}

// Editions as the input describes them: count, then per edition a language (4 bytes) and
// entries of id (8 bits), text length (8 bits) and text.
void EncodeEditions(FuzzInput& in) {
    std::vector<oxqel::StringTableEdition> editions(in.U8() % 4);
    for (auto& e : editions) {
        const Bytes language = in.Take(4);
        e.language.assign(language.begin(), std::find(language.begin(), language.end(), 0));
        for (uint8_t n = in.U8() % 16; n > 0; --n) {
            const uint32_t id = in.U8();
            const Bytes text = in.Take(in.U8());
            e.texts.emplace_back(id, std::string(text.begin(), text.end()));
        }
    }
    const Bytes image = oxqel::EncodeStringTable(editions);
    FUZZ_CHECK(oxqel::IsWellFormedStringTable(image));
    const std::string path = WriteFile(image.data(), image.size());
    ModuleStringTable table;
    FUZZ_CHECK(table.Open(path) == 0);
    for (const auto& e : editions) {
        std::map<uint32_t, std::string> last;
        for (const auto& [id, text] : e.texts) last[id] = text;
        for (const auto& [id, text] : last) {
            const auto found =
                table.Find(id, e.language == "de" ? UiLanguage::kGerman : UiLanguage::kEnglish);
            FUZZ_CHECK(found.has_value());
            // With one edition there is no other text the lookup could choose.
            if (editions.size() == 1) FUZZ_CHECK(*found == text);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0 && (data[0] & 1) != 0) {
        FuzzInput in(data + 1, size - 1);
        EncodeEditions(in);
    } else {
        OpenFile(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
    }
    return 0;
}
