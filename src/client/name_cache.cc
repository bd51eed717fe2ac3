#include "client/name_cache.h"

namespace oxqel {

std::string NameKey(std::string_view name) {
    std::string key(name);
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return key;
}

std::shared_ptr<const NameInfo> NameCache::Find(const std::string& key) const {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = names_.find(key);
    return it == names_.end() ? nullptr : it->second;
}

std::shared_ptr<const NameInfo> NameCache::Keep(const std::string& key, std::shared_ptr<const NameInfo> info,
                                                uint32_t* surplus) {
    std::lock_guard<std::mutex> lock(lock_);
    auto [it, added] = names_.emplace(key, info);
    *surplus = added ? 0 : info->handle;  // the server counted one grant more
    return it->second;
}

void NameCache::Forget(const std::string& key, uint32_t handle) {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = names_.find(key);
    if (it != names_.end() && it->second->handle == handle) names_.erase(it);
}

std::vector<uint32_t> NameCache::Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<uint32_t> handles;
    handles.reserve(names_.size());
    for (const auto& [key, info] : names_) handles.push_back(info->handle);
    names_.clear();
    return handles;
}

bool NameCache::Empty() const {
    std::lock_guard<std::mutex> lock(lock_);
    return names_.empty();
}

}  // namespace oxqel
