// The configuration keys and the values the library reads for its own operation.
#include "oxqel/internal/registry_keys.h"

#include <cerrno>

namespace oxqel {

template <typename Ch>
CStringT<Ch> VersionedKeyName(const CStringT<Ch>& suffix) {
    // Starts from the product key, so when CurrentVersion cannot be read the result is the product
    // key's name plus the suffix. With a version of "3.1" it is Software\Vandrel\Orlix3\3.1 plus
    // the suffix. No separator is put before the suffix, so a caller naming a subkey has to begin
    // it with a backslash.
    CStringT<Ch> name(kProductKey);
    ConfigKey product;
    CStringT<Ch> version;
    if (product.Open(kProductKey, RegAccess::kRead) &&
        product.ReadString("CurrentVersion", &version, kVersionBufferChars)) {
        name += Ch('\\');
        name += version;
    }
    return name + suffix;
}

template <typename Ch>
bool OpenVersionedKey(ConfigKey* key, RegAccess access) {
    // The version is read again on each call, so a changed CurrentVersion applies from the next
    // open.
    return key->Open(ToStoreText(VersionedKeyName(CStringT<Ch>())), access);
}

// The template bodies are visible only in this file, so these instantiations are what other files
// link against. A further character type needs its own lines here.
template CStringA VersionedKeyName<char>(const CStringA&);
template CStringW VersionedKeyName<wchar_t>(const CStringW&);
template bool OpenVersionedKey<char>(ConfigKey*, RegAccess);
template bool OpenVersionedKey<wchar_t>(ConfigKey*, RegAccess);

bool OpenSystemKey(ConfigKey* key, RegAccess access) {
    // The fallback works for whole keys, not for values: once the first key opens, a value missing
    // from it is not looked for in the older key. It applies to write access as well, so a write
    // can land in the older key.
    return key->Open(kSystemKey, access) || key->Open(kOlderSystemKey, access);
}

int ReadRuntimeSwitch() {
    ConfigKey key;
    uint32_t v = 0;
    return OpenSystemKey(&key, RegAccess::kRead) && key.ReadDword("OxQelWin32", &v) && v != 0 ? 1
                                                                                              : 0;
}

namespace {

bool ReadRuntimeFolderWide(bool for64Bit, CStringW* path) {
    ConfigKey key;
    // The folder is read as wide text for both overloads below, and the narrow one converts it on
    // assignment. Both hand over a local only after success, which keeps the caller's path intact
    // on failure.
    if (!OpenSystemKey(&key, RegAccess::kRead)) return false;
    if (!key.ReadString(for64Bit ? "OxQelWin64Path" : "OxQelWin32Path", path)) return false;
    AppendBackslash(*path);
    return true;
}

}  // namespace

int ReadRuntimeFolder(bool for64Bit, CStringW& path) {
    CStringW folder;
    if (!ReadRuntimeFolderWide(for64Bit, &folder)) return 0;
    path = folder;
    return 1;
}

int ReadRuntimeFolder(bool for64Bit, CStringA& path) {
    CStringW folder;
    if (!ReadRuntimeFolderWide(for64Bit, &folder)) return 0;
    path = folder;
    return 1;
}

bool ReadDisableUnhandledExceptionFilter() {
    ConfigKey key;
    uint32_t v = 0;
    return OpenSystemKey(&key, RegAccess::kRead) &&
           key.ReadDword("DisableRovUnhandledExceptionFilter", &v) && v != 0;
}

bool ReadMinQelWatchSize(uint32_t& v) {
    ConfigKey key;
    return key.Open(kSystemKey, RegAccess::kRead) && key.ReadTypedDword("MinQelWatchSize", &v);
}

}  // namespace oxqel

using oxqel::ConfigKey;
using oxqel::CStringT;
using oxqel::RegAccess;

int OrxRegOpenSystemKey(RegAccess access, OrxRegKey& key) {
    // The unique_ptr frees the object when the open fails. After release() the caller owns it and
    // gives it back through OrxRegCloseKey.
    auto handle = std::make_unique<OrxRegKeyObject>();
    if (!oxqel::OpenSystemKey(&handle->key, access)) return 0;
    key = handle.release();
    return 1;
}

uint32_t OrxRegCloseKey(OrxRegKey key) {
    if (!key) return EBADF;
    delete key;
    return 0;
}

CStringA OrxRegCurrentVersionKeyNameA(const CStringA& suffix) {
    return oxqel::VersionedKeyName(suffix);
}
CStringW OrxRegCurrentVersionKeyNameW(const CStringW& suffix) {
    return oxqel::VersionedKeyName(suffix);
}

int OrxRegReadLocalMachineId(RovNetId_& id) {
    ConfigKey key;
    RovNetId_ read;
    if (!oxqel::OpenSystemKey(&key, RegAccess::kRead) ||
        !key.ReadFixedBytes("RovNetId", read.octets, sizeof read.octets)) {
        return 0;
    }
    id = read;
    return 1;
}

int OrxRegWriteLocalMachineId(RovNetId_ id) {
    ConfigKey key;
    return key.Create(oxqel::kSystemKey) && key.WriteBytes("RovNetId", id.octets, sizeof id.octets)
               ? 1
               : 0;
}

int OrxRegReadDebugMode(uint32_t& v) {
    // Cleared before the open, so a caller without a system key sees 0. The return value tells
    // that case from a stored 0.
    v = 0;
    ConfigKey key;
    return oxqel::OpenSystemKey(&key, RegAccess::kRead) && key.ReadDword("OxDebugMode", &v) ? 1 : 0;
}

int OrxRegWriteDebugMode(uint32_t v) {
    ConfigKey key;
    return oxqel::OpenSystemKey(&key, RegAccess::kWrite) && key.WriteDword("OxDebugMode", v) ? 1
                                                                                             : 0;
}

namespace {

template <typename Ch>
int ReadInstallPath(CStringT<Ch>& path) {
    ConfigKey key;
    CStringT<Ch> dir;
    if (!oxqel::OpenVersionedKey<Ch>(&key, RegAccess::kRead) || !key.ReadString("InstallDir", &dir))
        return 0;
    oxqel::AppendBackslash(dir);
    path = dir;
    return 1;
}

}  // namespace

int OrxRegReadInstallPathA(CStringA& path) { return ReadInstallPath(path); }
int OrxRegReadInstallPathW(CStringW& path) { return ReadInstallPath(path); }
