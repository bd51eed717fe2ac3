// The runtime's folders and other texts in the versioned and system keys.
#include "oxqel/internal/registry_keys.h"

using oxqel::ConfigKey;
using oxqel::CStringT;
using oxqel::RegAccess;

namespace {

// A path reader's fallback: a value of the versioned key, or another reader, followed directly
// by a folder text.
template <typename Ch>
struct Fallback {
    const char* value = nullptr;             // value of the versioned key, or
    int (*reader)(CStringT<Ch>&) = nullptr;  // another reader's result
    const char* folder = "";
};

template <typename Ch>
bool TryFallback(ConfigKey& key, const Fallback<Ch>& fallback, CStringT<Ch>* result) {
    CStringT<Ch> base;
    bool found = fallback.value ? key.ReadString(fallback.value, &base)
                                : fallback.reader && fallback.reader(base) == 1;
    if (!found) return false;
    *result = base + CStringT<Ch>(fallback.folder);
    return true;
}

// Reads own from the versioned key, else the fallbacks in order; appends a backslash.
template <typename Ch>
int ReadVersionedPath(const char* own, std::initializer_list<Fallback<Ch>> fallbacks,
                      CStringT<Ch>& path) {
    ConfigKey key;
    if (!oxqel::OpenVersionedKey<Ch>(&key, RegAccess::kRead)) return 0;
    CStringT<Ch> result;
    bool found = key.ReadString(own, &result);
    for (auto it = fallbacks.begin(); !found && it != fallbacks.end(); ++it)
        found = TryFallback(key, *it, &result);
    if (!found) return 0;
    oxqel::AppendBackslash(result);
    path = result;
    return 1;
}

template <typename Ch>
int FromInstallDir(const char* own, const char* folder, CStringT<Ch>& path) {
    // With ConfigDir missing and InstallDir stored as "C:\Orlix3\", the folder "Config\" gives
    // "C:\Orlix3\Config\". The stored base is joined as it is, without a separator being added. A
    // ConfigDir of "D:\Cfg" is used instead of the default and comes back as "D:\Cfg\".
    return ReadVersionedPath<Ch>(own, {{"InstallDir", nullptr, folder}}, path);
}

template <typename Ch>
int ReadDriverPath(CStringT<Ch>& path) {
    return FromInstallDir("DriverDir", "Driver\\", path);
}
template <typename Ch>
int ReadBootPrjPath(CStringT<Ch>& path) {
    return FromInstallDir("BootDir", "Boot\\", path);
}

template <typename Ch>
int ReadResourcePath(CStringT<Ch>& path) {
    return ReadVersionedPath<Ch>(
        "ResourceDir",
        {{"TargetDir", nullptr, "Resource\\"}, {"InstallDir", nullptr, "Target\\Resource\\"}},
        path);
}

template <typename Ch>
int ReadPlcBootPrjPath(CStringT<Ch>& path) {
    CStringT<Ch> result;
    ConfigKey plc;
    // This BootDir lives in the PLC key, which has no version part, and is separate from the
    // BootDir of the versioned key used in the fallback.
    bool found = plc.Open(oxqel::kPlcKey, RegAccess::kRead) && plc.ReadString("BootDir", &result);
    plc.Close();
    if (!found) {
        CStringT<Ch> boot;
        // The boot path comes back with its closing backslash, so "Plc\" can be joined directly:
        // "C:\Orlix3\Boot\" becomes "C:\Orlix3\Boot\Plc\".
        if (ReadBootPrjPath(boot) != 1) return 0;
        result = boot + CStringT<Ch>("Plc\\");
    }
    oxqel::AppendBackslash(result);
    path = result;
    return 1;
}

// A text as stored, from the versioned key or the system key.
template <typename Ch>
int ReadStoredText(bool systemKey, const char* name, CStringT<Ch>& text) {
    ConfigKey key;
    bool opened = systemKey ? oxqel::OpenSystemKey(&key, RegAccess::kRead)
                            : oxqel::OpenVersionedKey<Ch>(&key, RegAccess::kRead);
    CStringT<Ch> value;
    if (!opened || !key.ReadString(name, &value)) return 0;
    text = value;
    return 1;
}

// Writes a text to the versioned key or the system key; neither is created.
template <typename Ch>
int WriteStoredText(bool systemKey, const char* name, const CStringT<Ch>& text) {
    ConfigKey key;
    bool opened = systemKey ? oxqel::OpenSystemKey(&key, RegAccess::kWrite)
                            : oxqel::OpenVersionedKey<Ch>(&key, RegAccess::kWrite);
    return opened && key.WriteString(name, text) ? 1 : 0;
}

// The number is written in decimal without padding or a range check: 3 gives "UserPath3". Callers
// use c_str() on the temporary, which lives until the end of their full call expression.
std::string UserPathName(uint32_t n) { return "UserPath" + std::to_string(n); }

}  // namespace

int OrxRegReadConfigPathA(CStringA& path) { return FromInstallDir("ConfigDir", "Config\\", path); }
int OrxRegReadConfigPathW(CStringW& path) { return FromInstallDir("ConfigDir", "Config\\", path); }
int OrxRegReadCustomConfigPathA(CStringA& path) {
    return FromInstallDir("CustomConfigDir", "CustomConfig\\", path);
}
int OrxRegReadCustomConfigPathW(CStringW& path) {
    return FromInstallDir("CustomConfigDir", "CustomConfig\\", path);
}
int OrxRegReadTargetPathA(CStringA& path) { return FromInstallDir("TargetDir", "Target\\", path); }
int OrxRegReadTargetPathW(CStringW& path) { return FromInstallDir("TargetDir", "Target\\", path); }
int OrxRegReadSystemPathA(CStringA& path) { return FromInstallDir("SystemDir", "System\\", path); }
int OrxRegReadSystemPathW(CStringW& path) { return FromInstallDir("SystemDir", "System\\", path); }
int OrxRegReadBootPrjPathA(CStringA& path) { return ReadBootPrjPath(path); }
int OrxRegReadBootPrjPathW(CStringW& path) { return ReadBootPrjPath(path); }
int OrxRegReadRepositoryPathA(CStringA& path) {
    return FromInstallDir("RepositoryDir", "Repository\\", path);
}
int OrxRegReadRepositoryPathW(CStringW& path) {
    return FromInstallDir("RepositoryDir", "Repository\\", path);
}
int OrxRegReadDriverPathA(CStringA& path) { return ReadDriverPath(path); }
int OrxRegReadDriverPathW(CStringW& path) { return ReadDriverPath(path); }

int OrxRegReadDriverAutoInstallPathA(CStringA& path) {
    return ReadVersionedPath<char>("DriverAutoInstallDir",
                                   {{nullptr, &ReadDriverPath<char>, "AutoInstall\\"}}, path);
}
int OrxRegReadDriverAutoInstallPathW(CStringW& path) {
    return ReadVersionedPath<wchar_t>("DriverAutoInstallDir",
                                      {{nullptr, &ReadDriverPath<wchar_t>, "AutoInstall\\"}}, path);
}
int OrxRegReadDriverAutoLoadPathA(CStringA& path) {
    return ReadVersionedPath<char>("DriverAutoLoadDir",
                                   {{nullptr, &ReadDriverPath<char>, "AutoLoad\\"}}, path);
}
int OrxRegReadDriverAutoLoadPathW(CStringW& path) {
    return ReadVersionedPath<wchar_t>("DriverAutoLoadDir",
                                      {{nullptr, &ReadDriverPath<wchar_t>, "AutoLoad\\"}}, path);
}

int OrxRegReadResourcePathA(CStringA& path) { return ReadResourcePath(path); }
int OrxRegReadResourcePathW(CStringW& path) { return ReadResourcePath(path); }
int OrxRegReadPlcBootPrjPathA(CStringA& path) { return ReadPlcBootPrjPath(path); }
int OrxRegReadPlcBootPrjPathW(CStringW& path) { return ReadPlcBootPrjPath(path); }

int OrxRegReadProjectPathA(CStringA& path) { return ReadStoredText(false, "CurrentProject", path); }
int OrxRegReadProjectPathW(CStringW& path) { return ReadStoredText(false, "CurrentProject", path); }
int OrxRegReadUserPathA(uint32_t n, CStringA& path) {
    return ReadStoredText(false, UserPathName(n).c_str(), path);
}
int OrxRegReadUserPathW(uint32_t n, CStringW& path) {
    return ReadStoredText(true, UserPathName(n).c_str(), path);
}
int OrxRegReadSysCtrlPathA(CStringA& path) { return ReadStoredText(true, "SysCtrlPath", path); }
int OrxRegReadSysCtrlPathW(CStringW& path) { return ReadStoredText(true, "SysCtrlPath", path); }
int OrxRegReadLogViewerPathA(CStringA& path) { return ReadStoredText(true, "LogViewerPath", path); }
int OrxRegReadLogViewerPathW(CStringW& path) { return ReadStoredText(true, "LogViewerPath", path); }

int OrxRegWriteBootPrjPathA(const CStringA& path) {
    CStringA text = path;
    oxqel::AppendBackslash(text);
    return WriteStoredText(false, "BootDir", text);
}
int OrxRegWriteBootPrjPathW(const CStringW& path) {
    CStringW text = path;
    oxqel::AppendBackslash(text);
    return WriteStoredText(false, "BootDir", text);
}
int OrxRegWriteProjectPathA(const CStringA& path) {
    return WriteStoredText(false, "CurrentProject", path);
}
int OrxRegWriteProjectPathW(const CStringW& path) {
    return WriteStoredText(false, "CurrentProject", path);
}
int OrxRegWriteResourcePathA(const CStringA& path) {
    return WriteStoredText(false, "ResourceDir", path);
}
int OrxRegWriteResourcePathW(const CStringW& path) {
    return WriteStoredText(false, "ResourceDir", path);
}
int OrxRegWriteUserPathA(uint32_t n, const CStringA& path) {
    return WriteStoredText(false, UserPathName(n).c_str(), path);
}
int OrxRegWriteUserPathW(uint32_t n, const CStringW& path) {
    return WriteStoredText(true, UserPathName(n).c_str(), path);
}

namespace {

template <typename Ch>
int DeleteProductSubkey(const Ch* name) {
    if (!name || !*name) return 0;  // an empty name would name the product key itself
    CStringT<Ch> path;
    // kProductKey is narrow text, so it is converted to the width of name before the parts are
    // joined.
    path += CStringT<Ch>(oxqel::kProductKey);
    path += Ch('\\');
    path += name;
    // The name is relative to the product key, so "Plc" addresses the same key as kPlcKey. The
    // store is called directly with the full path, without opening a key first.
    return oxqel::DefaultRegistryStore()->DeleteKey(oxqel::ToStoreText(path)).ok() ? 1 : 0;
}

}  // namespace

int OrxRegDeleteKeyA(const char* name) { return DeleteProductSubkey(name); }
int OrxRegDeleteKeyW(const wchar_t* name) { return DeleteProductSubkey(name); }
