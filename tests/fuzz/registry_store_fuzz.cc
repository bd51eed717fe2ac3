// The configuration store opened on a damaged file: the input is the whole store file.
// The store is opened, checked, walked from the root (keys and values), read through the
// configuration functions, written once and checked again, and exported as `oxreg export` does.
// Properties: every operation ends with a result, never a crash; a failure is one of the store's
// codes with a text; a value read is of a known type, a 32-bit value has four bytes.
#include <oxqel/config.h>
#include <oxqel/strings.h>

#include <fstream>
#include <memory>
#include <string>

#include "export_format.h"
#include "fuzz/fuzz_support.h"
#include "oxqel/internal/sqlite_registry_store.h"

namespace {

using oxqel::RegCode;
using oxqel::RegKey;
using oxqel::RegStatus;

// A failure names its code and says what went wrong.
void CheckStatus(const RegStatus& s) {
    if (s.ok()) return;
    FUZZ_CHECK(s.code() != RegCode::kOk && !s.ToString().empty());
}

void CheckValue(const oxqel::RegValue& v) {
    FUZZ_CHECK(v.type == oxqel::RegType::kString || v.type == oxqel::RegType::kBinary ||
               v.type == oxqel::RegType::kDword);
    if (v.type == oxqel::RegType::kDword) FUZZ_CHECK(v.data.size() == 4);
}

// Walks the keys below path, at most a few levels and a few keys a level: the walk is of what
// the store answers, not of everything a damaged file may claim.
void Walk(oxqel::RegistryStore& store, const std::string& path, int depth) {
    RegKey key;
    RegStatus s = store.OpenKey(path, oxqel::RegAccess::kRead, &key);
    CheckStatus(s);
    if (!s.ok()) return;
    std::vector<oxqel::RegNamedValue> values;
    s = store.ListValues(key, &values);
    CheckStatus(s);
    for (const auto& v : values) {
        CheckValue(v.value);
        oxqel::RegValue one;
        RegStatus g = store.GetValue(key, v.name, &one);
        CheckStatus(g);
        if (g.ok()) CheckValue(one);
    }
    std::vector<std::string> subkeys;
    s = store.ListSubkeys(key, &subkeys);
    CheckStatus(s);
    store.CloseKey(key);
    if (depth == 0) return;
    for (size_t i = 0; i < subkeys.size() && i < 4; ++i) {
        Walk(store, path.empty() ? subkeys[i] : path + "\\" + subkeys[i], depth - 1);
    }
}

// What the library's configuration functions read from the store.
void ReadConfiguration() {
    RovNetId_ id{};
    (void)OrxRegReadLocalMachineId(id);
    uint32_t v = 0;
    (void)OrxRegReadDebugMode(v);
    CStringA path;
    (void)OrxRegReadInstallPathA(path);
    CStringW wide;
    (void)OrxRegReadBootPrjPathW(wide);
    (void)OrxRegReadUserPathA(3, path);
    CStringA text("%OX_INSTALLPATH%%OX_CONFIGPATH%%OX_SYSSRVEXEPATH%");
    OrxExpandEnvironmentStringsA(text);
}

void RemoveStore(const std::string& file) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((file + suffix).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = oxqel::fuzz::UsePrivateStore();
    RemoveStore(file);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    {
        auto store = std::make_shared<oxqel::SqliteRegistryStore>(file);
        CheckStatus(store->Check());
        Walk(*store, "", 3);

        (void)oxqel::SetDefaultRegistryStore(store);
        ReadConfiguration();
        (void)oxqel::SetDefaultRegistryStore(nullptr);

        RegKey key;
        RegStatus s = store->CreateKey("Software\\Fuzz", &key);
        CheckStatus(s);
        if (s.ok()) {
            CheckStatus(store->SetValue(key, "Value", oxqel::RegValue::Dword(7)));
            CheckStatus(store->Flush(key));
            store->CloseKey(key);
            CheckStatus(store->DeleteKey("Software\\Fuzz"));
        }
        CheckStatus(store->CheckIntegrity());

        std::vector<oxqel::reg::KeyRecord> keys;
        int leftOut = 0;
        RegStatus exported = oxqel::reg::CollectKeys(*store, "", false, &keys, &leftOut);
        CheckStatus(exported);
        if (exported.ok()) (void)oxqel::reg::ExportText(keys);
    }
    RemoveStore(file);
    return 0;
}
