// The account for impersonated file access and the boot data folder, from the system key.
#include "oxqel/internal/registry_keys.h"

using oxqel::ConfigKey;
using oxqel::CStringT;
using oxqel::RegAccess;

namespace {

template <typename Ch>
bool ReadImpersonation(CStringT<Ch>& user, CStringT<Ch>& password, CStringT<Ch>& domain) {
    ConfigKey key;
    if (!oxqel::OpenSystemKey(&key, RegAccess::kRead)) return false;
    uint32_t enabled = 0;
    bool result = key.ReadDword("ImpersonatedFileAccess", &enabled) && enabled != 0;
    // The account is read whatever the switch says; a missing value ends the chain.
    CStringT<Ch> text;
    if (!key.ReadString("ImpersonateUserName", &text)) return result;
    user = text;
    if (!key.ReadString("ImpersonatePassword", &text)) return result;
    password = text;
    if (!key.ReadString("ImpersonateUserDomain", &text)) return result;
    domain = text;
    return result;
}

template <typename Ch>
int ReadBootDataPath(CStringT<Ch>& path) {
    ConfigKey key;
    CStringT<Ch> text;
    if (!oxqel::OpenSystemKey(&key, RegAccess::kRead) || !key.ReadString("BootDataPath", &text))
        return 0;
    path = text;
    return 1;
}

}  // namespace

bool ImpersonatedFileAccessEnabledA(CStringA& user, CStringA& password, CStringA& domain) {
    return ReadImpersonation(user, password, domain);
}

bool ImpersonatedFileAccessEnabledW(CStringW& user, CStringW& password, CStringW& domain) {
    return ReadImpersonation(user, password, domain);
}

int ReadBootDataPathA(CStringA& path) { return ReadBootDataPath(path); }
int ReadBootDataPathW(CStringW& path) { return ReadBootDataPath(path); }
