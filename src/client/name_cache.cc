#include "client/name_cache.h"

#include <oxqel/byte_order.h>

#include <cstring>
#include <utility>

namespace oxqel {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Eight bytes with a-z as A-Z and every other byte as it is, all at once.
uint64_t UpperWord(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const uint64_t low = w & ~kHigh;                        // each byte's seven low bits
    const uint64_t fromA = low + (0x80 - 'a') * kOnes;      // high bit set from 'a' on
    const uint64_t pastZ = low + (0x80 - 'z' - 1) * kOnes;  // high bit set past 'z'
    const uint64_t lower = fromA & ~pastZ & ~w & kHigh;     // the bytes a-z
    return w ^ (lower >> 2);                                // 0x80 >> 2: the case bit
}

uint64_t Mix(uint64_t h) {
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 32);
}

}  // namespace

std::string NameKey(std::string_view name) {
    std::string key(name.size(), '\0');
    PutNameKey(name, key.data());
    return key;
}

char* PutNameKey(std::string_view name, char* out) {
    for (char c : name) *out++ = Upper(c);
    return out;
}

uint64_t NameHash(std::string_view name) {
    uint64_t h = Mix(name.size() + 1);
    size_t at = 0;
    for (; at + 8 <= name.size(); at += 8) h = Mix(h ^ UpperWord(le::Load64(name.data() + at)));
    if (at < name.size()) {
        uint64_t tail = 0;
        std::memcpy(&tail, name.data() + at, name.size() - at);
        h = Mix(h ^ UpperWord(tail));
    }
    return Mix(h);
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) return false;
    }
    return true;
}

size_t NameCache::Place(std::string_view name, uint64_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& s = slots_[at];
        if (!s.info || (s.hash == static_cast<uint32_t>(hash) && SameName(s.info->key, name)))
            return at;
    }
}

void NameCache::Reserve(size_t count) {
    size_t size = slots_.empty() ? 64 : slots_.size();
    while (size - size / 4 < count) size *= 2;
    if (size == slots_.size()) return;
    const std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
    for (const Slot& s : old) {
        if (s.info) slots_[Place(s.info->key, s.info->hash)] = s;
    }
}

std::vector<std::shared_ptr<const NameInfo>> NameCache::FindAll(
    const std::vector<std::string>& names) const {
    std::vector<std::shared_ptr<const NameInfo>> out(names.size());
    std::lock_guard<std::mutex> lock(lock_);
    if (used_ == 0) return out;
    for (size_t i = 0; i < names.size(); ++i) {
        const Slot& s = slots_[Place(names[i], NameHash(names[i]))];
        if (s.info) out[i] = Shared(s);
    }
    return out;
}

std::shared_ptr<const NameInfo> NameCache::Find(std::string_view name) const {
    std::lock_guard<std::mutex> lock(lock_);
    if (used_ == 0) return nullptr;
    const Slot& s = slots_[Place(name, NameHash(name))];
    return s.info ? Shared(s) : nullptr;
}

std::vector<bool> NameCache::Knows(const std::vector<std::string>& names) const {
    std::vector<bool> out(names.size());
    std::lock_guard<std::mutex> lock(lock_);
    if (used_ == 0) return out;
    for (size_t i = 0; i < names.size(); ++i)
        out[i] = slots_[Place(names[i], NameHash(names[i]))].info != nullptr;
    return out;
}

void NameCache::KeepAll(const std::shared_ptr<const NameBatch>& batch,
                        std::vector<std::pair<size_t, std::shared_ptr<const NameInfo>>>* before,
                        std::vector<uint32_t>* surplus) {
    std::lock_guard<std::mutex> lock(lock_);
    Reserve(used_ + batch->infos.size());
    uint32_t place = 0;
    if (freeBatches_.empty()) {
        place = static_cast<uint32_t>(batches_.size());
        batches_.emplace_back();
    } else {
        place = freeBatches_.back();
        freeBatches_.pop_back();
    }
    size_t kept = 0;
    for (size_t k = 0; k < batch->infos.size(); ++k) {
        const NameInfo& info = batch->infos[k];
        if (!info.type) continue;
        Slot& s = slots_[Place(info.key, info.hash)];
        if (s.info) {
            before->emplace_back(k, Shared(s));
            surplus->push_back(info.handle);  // the server counted one grant more
            continue;
        }
        s = {&info, static_cast<uint32_t>(info.hash), place};
        ++kept;
    }
    used_ += kept;
    if (kept == 0) {
        freeBatches_.push_back(place);
        return;
    }
    batches_[place] = {batch, kept};
}

void NameCache::Forget(std::string_view name, uint32_t handle) {
    std::lock_guard<std::mutex> lock(lock_);
    ++epoch_;
    if (used_ == 0) return;
    size_t gap = Place(name, NameHash(name));
    if (!slots_[gap].info || slots_[gap].info->handle != handle) return;
    Held& held = batches_[slots_[gap].batch];
    if (--held.names == 0) {
        held.batch.reset();
        freeBatches_.push_back(slots_[gap].batch);
    }
    // Moves back each later name of the run whose probe passes the freed slot, so that every
    // name stays reachable from where its probe starts.
    const size_t mask = slots_.size() - 1;
    for (size_t at = (gap + 1) & mask; slots_[at].info; at = (at + 1) & mask) {
        const size_t home = slots_[at].hash & mask;
        if (((at - home) & mask) >= ((at - gap) & mask)) {
            slots_[gap] = slots_[at];
            gap = at;
        }
    }
    slots_[gap] = {};
    --used_;
}

std::vector<uint32_t> NameCache::Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    ++epoch_;
    std::vector<uint32_t> handles;
    handles.reserve(used_);
    for (const Slot& s : slots_) {
        if (s.info) handles.push_back(s.info->handle);
    }
    slots_ = {};
    used_ = 0;
    batches_ = {};
    freeBatches_ = {};
    return handles;
}

uint64_t NameCache::Epoch() const {
    std::lock_guard<std::mutex> lock(lock_);
    return epoch_;
}

bool NameCache::Empty() const {
    std::lock_guard<std::mutex> lock(lock_);
    return used_ == 0;
}

}  // namespace oxqel
