// The table image of a module's strings: encoding, checking and lookup.
//
//   header   8  magic "OXQSTRTB"
//            4  version (1)
//            4  number of editions
//   edition 12  language (4 bytes, zero-padded), number of entries, offset of its entries
//   entry   12  id, offset of the text, length of the text (entries sorted by id)
//   texts       the bytes of each text and a zero
// Offsets count from the start of the table; all numbers are little-endian.
#include <oxqel/byte_order.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "oxqel/internal/resource_strings.h"

namespace oxqel {
namespace {

constexpr size_t kHeaderSize = 16;
constexpr size_t kEditionSize = 12;
constexpr size_t kEntrySize = 12;
constexpr size_t kLanguageSize = 4;

struct Edition {
    uint32_t count;
    uint32_t offset;
};

Edition EditionAt(const uint8_t* table, size_t k) {
    const uint8_t* record = table + kHeaderSize + k * kEditionSize;
    return {le::Load32(record + kLanguageSize), le::Load32(record + kLanguageSize + 4)};
}

bool Within(uint64_t offset, uint64_t length, size_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace

std::vector<uint8_t> EncodeStringTable(const std::vector<StringTableEdition>& editions) {
    std::vector<std::map<uint32_t, std::string>> sorted;
    size_t entries = 0;
    for (const StringTableEdition& e : editions) {
        std::map<uint32_t, std::string> texts;
        for (const auto& [id, text] : e.texts) texts[id] = text;
        entries += texts.size();
        sorted.push_back(std::move(texts));
    }
    const size_t entriesStart = kHeaderSize + editions.size() * kEditionSize;
    std::vector<uint8_t> out(entriesStart + entries * kEntrySize);
    std::memcpy(out.data(), kStringTableMagic, sizeof kStringTableMagic);
    le::Store32(out.data() + 8, kStringTableVersion);
    le::Store32(out.data() + 12, static_cast<uint32_t>(editions.size()));
    size_t entry = entriesStart;
    for (size_t k = 0; k < editions.size(); ++k) {
        uint8_t* record = out.data() + kHeaderSize + k * kEditionSize;
        const std::string& language = editions[k].language;
        std::memcpy(record, language.data(), std::min(language.size(), kLanguageSize));
        le::Store32(record + kLanguageSize, static_cast<uint32_t>(sorted[k].size()));
        le::Store32(record + kLanguageSize + 4, static_cast<uint32_t>(entry));
        for (const auto& [id, text] : sorted[k]) {
            le::Store32(out.data() + entry, id);
            le::Store32(out.data() + entry + 4, static_cast<uint32_t>(out.size()));
            le::Store32(out.data() + entry + 8, static_cast<uint32_t>(text.size()));
            out.insert(out.end(), text.begin(), text.end());
            out.push_back(0);
            entry += kEntrySize;
        }
    }
    return out;
}

bool IsWellFormedStringTable(std::span<const uint8_t> bytes) {
    const size_t size = bytes.size();
    if (size < kHeaderSize || size > kStringTableMaxBytes) return false;
    const uint8_t* table = bytes.data();
    if (std::memcmp(table, kStringTableMagic, sizeof kStringTableMagic) != 0) return false;
    if (le::Load32(table + 8) != kStringTableVersion) return false;
    const uint32_t editions = le::Load32(table + 12);
    if (!Within(kHeaderSize, uint64_t{editions} * kEditionSize, size)) return false;
    for (size_t k = 0; k < editions; ++k) {
        const Edition e = EditionAt(table, k);
        if (!Within(e.offset, uint64_t{e.count} * kEntrySize, size)) return false;
        for (size_t i = 0; i < e.count; ++i) {
            const uint8_t* entry = table + e.offset + i * kEntrySize;
            if (!Within(le::Load32(entry + 4), le::Load32(entry + 8), size)) return false;
        }
    }
    return true;
}

size_t ModuleStringTable::EditionCount() const {
    return table_.empty() ? 0 : le::Load32(table_.data() + 12);
}

std::string_view ModuleStringTable::EditionLanguage(size_t k) const {
    const auto* record =
        reinterpret_cast<const char*>(table_.data() + kHeaderSize + k * kEditionSize);
    return std::string_view(record, strnlen(record, kLanguageSize));
}

std::optional<std::string_view> ModuleStringTable::FindIn(size_t k, uint32_t id) const {
    const Edition e = EditionAt(table_.data(), k);
    size_t low = 0, high = e.count;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        const uint8_t* entry = table_.data() + e.offset + mid * kEntrySize;
        const uint32_t entryId = le::Load32(entry);
        if (entryId == id) {
            return std::string_view(
                reinterpret_cast<const char*>(table_.data()) + le::Load32(entry + 4),
                le::Load32(entry + 8));
        }
        if (entryId < id) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> ModuleStringTable::Find(uint32_t id, UiLanguage language) const {
    const std::string_view wanted = language == UiLanguage::kGerman ? "de" : "en";
    const size_t editions = EditionCount();
    for (std::string_view pass : {wanted, std::string_view("en"), std::string_view()}) {
        for (size_t k = 0; k < editions; ++k) {
            if (!pass.empty() && EditionLanguage(k) != pass) continue;
            if (auto text = FindIn(k, id)) return text;
        }
    }
    return std::nullopt;
}

}  // namespace oxqel
