// Path-variable expansion (OrxExpandEnvironmentStringsA and W) of any text, against a store
// whose folders themselves hold references and an environment with chained, long and
// other-case variables.
// Input: the text.
// Properties: a text without a percent sign comes back unchanged; for ASCII text the two twins
// give the same result.
#include <oxqel/config.h>
#include <oxqel/strings.h>

#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "oxqel/internal/registry_store.h"

namespace {

void Store(oxqel::RegistryStore& store, const std::string& path, const char* name,
           oxqel::RegValue value) {
    oxqel::RegKey key;
    FUZZ_CHECK(store.CreateKey(path, &key).ok());
    FUZZ_CHECK(store.SetValue(key, name, value).ok());
    store.CloseKey(key);
}

bool IsAscii(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    oxqel::fuzz::UsePrivateStore();
    std::shared_ptr<oxqel::RegistryStore> store = oxqel::DefaultRegistryStore();
    const std::string product = "Software\\Vandrel\\Orlix3";
    const std::string versioned = product + "\\3.1";
    const std::string system = product + "\\System";
    using oxqel::RegValue;
    Store(*store, product, "CurrentVersion", RegValue::String("3.1"));
    Store(*store, versioned, "InstallDir", RegValue::String("I:\\%OXF_CHAIN%"));
    Store(*store, versioned, "ConfigDir", RegValue::String("%OX_INSTALLPATH%%OX_CONFIGPATH%"));
    Store(*store, versioned, "TargetDir", RegValue::String(std::string(200, 'T')));
    Store(*store, system, "OxQelWin32", RegValue::Dword(1));
    Store(*store, system, "OxQelWin32Path", RegValue::String("%OX_SYSSRVEXEPATH%\\rt"));
    setenv("OXF_CHAIN", "%OXF_END%", 1);
    setenv("OXF_END", "end", 1);
    setenv("oxf_case", "lower", 1);
    setenv("OXF_LONG", std::string(300, 'L').c_str(), 1);
    setenv("OXF_EMPTY", "", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CStringA a(text.data(), static_cast<int>(text.size()));
    CStringW w(a);
    const CStringW wideBefore = w;
    OrxExpandEnvironmentStringsA(a);
    OrxExpandEnvironmentStringsW(w);
    if (text.find('%') == std::string::npos) {
        FUZZ_CHECK(a.str() == text);
        FUZZ_CHECK(w == wideBefore);
    }
    if (IsAscii(text)) FUZZ_CHECK(CStringW(a) == w);
    return 0;
}
