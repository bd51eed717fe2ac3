// `oxreg import` documents: the parser of the export format, and the import into a real store.
// Input: the document.
// Properties: a refused document says why; an accepted one imports without error, every value
// it names reads back as the document's last word for that key and name (compared without
// regard to ASCII case, as the store does), and the store's export parses back to what the store
// holds.
#include <map>
#include <memory>
#include <string>

#include "export_format.h"
#include "fuzz/fuzz_support.h"
#include "oxqel/internal/registry_names.h"
#include "oxqel/internal/sqlite_registry_store.h"

namespace {

using oxqel::RegKey;
using oxqel::RegStatus;
using oxqel::RegValue;
using oxqel::reg::KeyRecord;

std::string Fold(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The key path as the store names it: its key names, folded, one backslash apart.
std::string KeyOf(const std::string& path) {
    std::vector<std::string_view> parts;
    FUZZ_CHECK(oxqel::SplitKeyPath(path, &parts).ok());
    std::string key;
    for (std::string_view part : parts) key += Fold(part) + "\\";
    return key;
}

// Leaves the store empty again: every key below the root, and the root's values.
void Clear(oxqel::RegistryStore& store, const std::string& path) {
    RegKey key;
    FUZZ_CHECK(store.OpenKey(path, oxqel::RegAccess::kWrite, &key).ok());
    std::vector<std::string> subkeys;
    FUZZ_CHECK(store.ListSubkeys(key, &subkeys).ok());
    for (const std::string& sub : subkeys) Clear(store, path.empty() ? sub : path + "\\" + sub);
    if (path.empty()) {
        std::vector<oxqel::RegNamedValue> values;
        FUZZ_CHECK(store.ListValues(key, &values).ok());
        for (const auto& v : values) FUZZ_CHECK(store.DeleteValue(key, v.name).ok());
    } else {
        FUZZ_CHECK(store.DeleteKey(path).ok());
    }
    store.CloseKey(key);
}

bool SameKeys(const std::vector<KeyRecord>& a, const std::vector<KeyRecord>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].path != b[i].path || a[i].values.size() != b[i].values.size()) return false;
        for (size_t k = 0; k < a[i].values.size(); ++k) {
            const auto& x = a[i].values[k];
            const auto& y = b[i].values[k];
            if (x.name != y.name || x.value.type != y.value.type || x.value.data != y.value.data)
                return false;
        }
    }
    return true;
}

oxqel::SqliteRegistryStore& TheStore() {
    static auto* store =
        new oxqel::SqliteRegistryStore(oxqel::fuzz::PrivateFolder() + "/import.db");
    return *store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<KeyRecord> keys;
    std::string error;
    if (!oxqel::reg::ParseExportText(text, &keys, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }

    oxqel::SqliteRegistryStore& store = TheStore();
    FUZZ_CHECK(oxqel::reg::WriteKeys(store, keys).ok());

    std::map<std::pair<std::string, std::string>, RegValue> last;
    std::map<std::string, std::string> pathOf;
    for (const KeyRecord& record : keys) {
        pathOf.emplace(KeyOf(record.path), record.path);
        for (const auto& v : record.values) last[{KeyOf(record.path), Fold(v.name)}] = v.value;
    }
    for (const auto& [where, value] : last) {
        RegKey key;
        FUZZ_CHECK(store.OpenKey(pathOf[where.first], oxqel::RegAccess::kRead, &key).ok());
        RegValue stored;
        const auto& name = where.second;
        FUZZ_CHECK(store.GetValue(key, name, &stored).ok());
        FUZZ_CHECK(stored.type == value.type && stored.data == value.data);
        store.CloseKey(key);
    }

    std::vector<KeyRecord> held, exported;
    int leftOut = 0;
    FUZZ_CHECK(oxqel::reg::CollectKeys(store, "", true, &held, &leftOut).ok() && leftOut == 0);
    FUZZ_CHECK(oxqel::reg::ParseExportText(oxqel::reg::ExportText(held), &exported, &error));
    FUZZ_CHECK(SameKeys(held, exported));

    Clear(store, "");
    return 0;
}
