// Path variables: expansion of texts and the environment blocks that carry them.
#include <cstdlib>
#include <cstring>
#include <new>

#include "config/environment_expansion.h"
#include "oxqel/internal/registry_keys.h"

using oxqel::CStringT;

namespace {

// Texts that expand from the environment only when the result fits this buffer, terminator
// included, in the text's width.
constexpr size_t kExpansionBufferChars = 260;

// Pairs a reference, percent signs included, with its reader in both widths. Expand takes a result
// of 1 as success and anything else as no value.
struct PathVariable {
    const char* text;
    int (*readA)(CStringA&);
    int (*readW)(CStringW&);
};

// In the order expansion handles them.
constexpr PathVariable kExpandedVariables[] = {
    {"%OX_INSTALLPATH%", OrxRegReadInstallPathA, OrxRegReadInstallPathW},
    {"%OX_CONFIGPATH%", OrxRegReadConfigPathA, OrxRegReadConfigPathW},
    {"%OX_TARGETPATH%", OrxRegReadTargetPathA, OrxRegReadTargetPathW},
    {"%OX_SYSTEMPATH%", OrxRegReadSystemPathA, OrxRegReadSystemPathW},
    {"%OX_BOOTPRJPATH%", OrxRegReadBootPrjPathA, OrxRegReadBootPrjPathW},
    {"%OX_RESOURCEPATH%", OrxRegReadResourcePathA, OrxRegReadResourcePathW},
    {"%OX_DRIVERPATH%", OrxRegReadDriverPathA, OrxRegReadDriverPathW},
    {"%OX_DRIVERAUTOINSTALLPATH%", OrxRegReadDriverAutoInstallPathA,
     OrxRegReadDriverAutoInstallPathW},
    {"%OX_DRIVERAUTOLOADPATH%", OrxRegReadDriverAutoLoadPathA, OrxRegReadDriverAutoLoadPathW},
};
constexpr const char* kServerPathVariable = "%OX_SYSSRVEXEPATH%";

// The entries of an environment block, in order.
constexpr const char* kBlockVariables[] = {
    "%OX_INSTALLPATH%",        "%OX_CONFIGPATH%",  "%OX_TARGETPATH%",
    "%OX_SYSTEMPATH%",         "%OX_BOOTPRJPATH%", "%OX_RESOURCEPATH%",
    "%OX_REPOSITORYPATH%",     "%OX_DRIVERPATH%",  "%OX_DRIVERAUTOINSTALLPATH%",
    "%OX_DRIVERAUTOLOADPATH%",
};

// The process environment entry that is never copied into a block.
constexpr const char* kHiddenEntry = "=::=::\\";

template <typename Ch>
int ReadPathVariable(const PathVariable& variable, CStringT<Ch>& value) {
    if constexpr (std::is_same_v<Ch, char>)
        return variable.readA(value);
    else
        return variable.readW(value);
}

template <typename Ch>
void Expand(CStringT<Ch>& text) {
    for (const PathVariable& variable : kExpandedVariables) {
        CStringT<Ch> name(variable.text);
        if (text.Find(name) < 0) continue;
        CStringT<Ch> value;
        if (ReadPathVariable(variable, value) == 1) text.Replace(name, value);
    }
    CStringT<Ch> server(kServerPathVariable);
    if (text.Find(server) >= 0 && oxqel::ReadRuntimeSwitch() == 1) {
        CStringT<Ch> value;
        if (oxqel::ReadRuntimeFolder(true, value) == 1 ||
            oxqel::ReadRuntimeFolder(false, value) == 1) {
            text.Replace(server, value);
        }
    }
    std::basic_string<Ch> expanded = oxqel::ExpandEnvironmentReferences<Ch>(text.view());
    if (expanded.size() + 1 <= kExpansionBufferChars)
        text = CStringT<Ch>(std::basic_string_view<Ch>(expanded));
}

template <typename Ch>
std::vector<std::basic_string<Ch>> PathVariableEntries() {
    std::vector<std::basic_string<Ch>> entries;
    for (const char* variable : kBlockVariables) {
        CStringT<Ch> value(variable);
        Expand(value);
        // Cuts off both percent signs: "%OX_BOOTPRJPATH%" has 16 characters, so 14 are taken from
        // index 1. The view has no terminator of its own, hence the std::string below before
        // c_str() is used.
        std::string_view name(variable + 1, std::strlen(variable) - 2);
        CStringT<Ch> entry(std::string(name).c_str());
        entry += Ch('=');
        entry += value;
        entries.push_back(entry.str());
    }
    return entries;
}

template <typename Ch>
const Ch* BuildBlock(const std::vector<std::basic_string<Ch>>& entries) {
    // Counts each entry with its terminator plus one closing zero: "A=1" and "B=22" need 1 + 4 + 5
    // = 10 characters.
    size_t chars = 1;
    for (const auto& entry : entries) chars += entry.size() + 1;
    if (entries.empty()) chars = 2;  // a block without entries is two zeros
    // Ownership goes to the caller. The allocation has to stay with malloc because the free
    // functions below release it with std::free.
    Ch* block = static_cast<Ch*>(std::malloc(chars * sizeof(Ch)));
    if (!block) return nullptr;
    Ch* p = block;
    for (const auto& entry : entries) {
        std::memcpy(p, entry.data(), entry.size() * sizeof(Ch));
        p += entry.size();
        *p++ = Ch(0);
    }
    while (p < block + chars) *p++ = Ch(0);
    return block;
}

// Out of memory, a text stays as it was and no block is made: no exception leaves the library.
template <typename Ch>
void ExpandInPlace(CStringT<Ch>& text) {
    try {
        CStringT<Ch> expanded(text);
        Expand(expanded);
        text = std::move(expanded);
    } catch (const std::bad_alloc&) {
    }
}

template <typename Ch>
const Ch* EnvironmentBlock(int mode) {
    try {
        std::vector<std::basic_string<Ch>> entries;
        if (mode == 0 || mode == 1) entries = PathVariableEntries<Ch>();
        if constexpr (std::is_same_v<Ch, wchar_t>) {
            if (mode == 0 || mode == 2) {
                std::wstring hidden = oxqel::ToWide(kHiddenEntry);
                for (std::wstring& entry : oxqel::ProcessEnvironment<wchar_t>()) {
                    // An empty entry would read as the block's end and cut off the entries after
                    // it.
                    if (!entry.empty() && entry != hidden) entries.push_back(std::move(entry));
                }
            }
        }
        return BuildBlock(entries);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void OrxExpandEnvironmentStringsA(CStringA& text) { ExpandInPlace(text); }
void OrxExpandEnvironmentStringsW(CStringW& text) { ExpandInPlace(text); }

const char* OrxGetEnvironmentStringsA(int mode) { return EnvironmentBlock<char>(mode); }
const wchar_t* OrxGetEnvironmentStringsW(int mode) { return EnvironmentBlock<wchar_t>(mode); }

// Takes the pointer exactly as the matching get function returned it. Null is accepted, since
// std::free ignores it, and the result is 1 either way.
int OrxFreeEnvironmentStringsA(char* block) {
    std::free(block);
    return 1;
}

int OrxFreeEnvironmentStringsW(const wchar_t* block) {
    std::free(const_cast<wchar_t*>(block));
    return 1;
}
