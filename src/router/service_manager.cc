#include "router/service_manager.h"

#include <oxqel/byte_order.h>

#include <cerrno>
#include <memory>

#include "oxqel/internal/registry_store.h"

namespace oxqel {

namespace {

const std::string kServicesKey = "System\\CurrentControlSet\\Services\\";

// One service's key in the default store.
class ServiceKey {
public:
    explicit ServiceKey(const std::string& name)
        : store_(DefaultRegistryStore()), path_(kServicesKey + name) {}
    ~ServiceKey() {
        if (open_) store_->CloseKey(key_);
    }
    bool Open(RegAccess access) {
        return open_ = store_ && store_->OpenKey(path_, access, &key_).ok();
    }
    bool Create() { return open_ = store_ && store_->CreateKey(path_, &key_).ok(); }
    bool Dword(const char* name, uint32_t* v) {
        RegValue value;
        if (!store_->GetValue(key_, name, &value).ok() || value.type != RegType::kDword ||
            value.data.size() != 4) {
            return false;
        }
        *v = le::Load32(value.data.data());
        return true;
    }
    std::string Text(const char* name) {
        RegValue value;
        if (!store_->GetValue(key_, name, &value).ok() || value.type != RegType::kString) return {};
        return value.data;
    }
    bool Set(const char* name, const RegValue& value) {
        return store_->SetValue(key_, name, value).ok();
    }
    bool Delete() {
        if (open_) store_->CloseKey(key_);
        open_ = false;
        return store_->DeleteKey(path_).ok();
    }

private:
    std::shared_ptr<RegistryStore> store_;
    std::string path_;
    RegKey key_;
    bool open_ = false;
};

bool ValidName(const std::string& name) {
    return !name.empty() && name.find('\\') == std::string::npos && name.size() <= 255;
}

}  // namespace

bool ServiceManager::Exists(const std::string& name) {
    ServiceKey key(name);
    return ValidName(name) && key.Open(RegAccess::kRead);
}

uint32_t ServiceManager::Create(const std::string& name, const ServiceConfig& config) {
    if (!ValidName(name)) return EINVAL;
    if (Exists(name)) return EEXIST;
    ServiceKey key(name);
    const bool ok = key.Create() && key.Set("Type", RegValue::Dword(config.type)) &&
                    key.Set("Start", RegValue::Dword(config.startType)) &&
                    key.Set("ImagePath", RegValue::String(config.imagePath)) &&
                    key.Set("DisplayName", RegValue::String(config.displayName)) &&
                    key.Set("Group", RegValue::String(config.group)) &&
                    key.Set("State", RegValue::Dword(kServiceStopped));
    return ok ? 0 : EIO;
}

uint32_t ServiceManager::Delete(const std::string& name) {
    ServiceKey key(name);
    if (!ValidName(name) || !key.Open(RegAccess::kWrite)) return ENOENT;
    return key.Delete() ? 0 : EIO;
}

uint32_t ServiceManager::Start(const std::string& name) {
    ServiceKey key(name);
    if (!ValidName(name) || !key.Open(RegAccess::kWrite)) return ENOENT;
    uint32_t state = kServiceStopped;
    if (key.Dword("State", &state) && state == kServiceRunning) return EALREADY;
    return key.Set("State", RegValue::Dword(kServiceRunning)) ? 0 : EIO;
}

uint32_t ServiceManager::Control(const std::string& name, uint32_t code) {
    ServiceKey key(name);
    if (!ValidName(name) || !key.Open(RegAccess::kWrite)) return ENOENT;
    uint32_t state = kServiceStopped;
    (void)key.Dword("State", &state);
    if (code != kControlStop && code != kControlInterrogate && (code < 128 || code > 255))
        return EINVAL;
    if (state != kServiceRunning) return ENOTCONN;
    if (code != kControlStop) return 0;
    return key.Set("State", RegValue::Dword(kServiceStopped)) ? 0 : EIO;
}

uint32_t ServiceManager::QueryConfig(const std::string& name, ServiceConfig* config) {
    ServiceKey key(name);
    if (!ValidName(name) || !key.Open(RegAccess::kRead)) return ENOENT;
    ServiceConfig c;
    if (!key.Dword("Type", &c.type) || !key.Dword("Start", &c.startType)) return EIO;
    c.imagePath = key.Text("ImagePath");
    c.displayName = key.Text("DisplayName");
    c.group = key.Text("Group");
    *config = c;
    return 0;
}

uint32_t ServiceManager::QueryState(const std::string& name, uint32_t* state) {
    ServiceKey key(name);
    if (!ValidName(name) || !key.Open(RegAccess::kRead)) return ENOENT;
    return key.Dword("State", state) ? 0 : EIO;
}

}  // namespace oxqel
