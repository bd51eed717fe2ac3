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

std::vector<std::shared_ptr<const NameInfo>> NameCache::FindAll(const std::vector<std::string>& keys) const {
    std::vector<std::shared_ptr<const NameInfo>> out(keys.size());
    std::lock_guard<std::mutex> lock(lock_);
    for (size_t i = 0; i < keys.size(); ++i) {
        auto it = names_.find(keys[i]);
        if (it != names_.end()) out[i] = it->second;
    }
    return out;
}

std::shared_ptr<const NameInfo> NameCache::Keep(const std::string& key, std::shared_ptr<const NameInfo> info,
                                                uint32_t* surplus) {
    std::lock_guard<std::mutex> lock(lock_);
    auto [it, added] = names_.emplace(key, info);
    *surplus = added ? 0 : info->handle;  // the server counted one grant more
    return it->second;
}

std::vector<std::shared_ptr<const NameInfo>> NameCache::KeepAll(
    std::vector<std::pair<std::string, std::shared_ptr<const NameInfo>>> infos, std::vector<uint32_t>* surplus) {
    std::vector<std::shared_ptr<const NameInfo>> out;
    out.reserve(infos.size());
    std::lock_guard<std::mutex> lock(lock_);
    names_.reserve(names_.size() + infos.size());
    for (auto& [key, info] : infos) {
        const uint32_t handle = info->handle;
        auto [it, added] = names_.emplace(std::move(key), std::move(info));
        if (!added) surplus->push_back(handle);  // the server counted one grant more
        out.push_back(it->second);
    }
    return out;
}

void NameCache::Forget(const std::string& key, uint32_t handle) {
    std::lock_guard<std::mutex> lock(lock_);
    ++epoch_;
    auto it = names_.find(key);
    if (it != names_.end() && it->second->handle == handle) names_.erase(it);
}

std::vector<uint32_t> NameCache::Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    ++epoch_;
    std::vector<uint32_t> handles;
    handles.reserve(names_.size());
    for (const auto& [key, info] : names_) handles.push_back(info->handle);
    names_.clear();
    return handles;
}

uint64_t NameCache::Epoch() const {
    std::lock_guard<std::mutex> lock(lock_);
    return epoch_;
}

bool NameCache::Empty() const {
    std::lock_guard<std::mutex> lock(lock_);
    return names_.empty();
}

}  // namespace oxqel
