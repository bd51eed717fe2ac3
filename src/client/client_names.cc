// Names to handles: the extended handle answers of many names in one combined read-write, and for
// the names whose handle stands for a member, an element or a dereference, their symbol entries
// in a second one (the handle answer describes only the root symbol's type).
#include <oxqel/error_codes.h>

#include <unordered_map>

#include "client/base_types.h"
#include "client/client_core.h"
#include "client/combined_requests.h"
#include "platform/byte_order.h"

namespace oxqel {

namespace {

// Room for the type name in a handle answer; a longer one is asked for again on its own.
constexpr uint32_t kTypeRoom = 256;
constexpr uint32_t kHandleAnswerFixed = 14;  // handle, size, typeTag, type-name length
// Room for a symbol entry: its fixed part, the name and a type name; a comment may be cut.
constexpr uint32_t kEntryRoom = 30 + 2 * kTypeRoom;
constexpr uint32_t kWholeEntry = 0xFFFF;

// The handle answer: the handle, and for a whole symbol its type and size.
bool ParseHandleAnswer(const std::vector<uint8_t>& a, uint32_t* handle, std::string* type, uint32_t* size) {
    if (a.size() < 4) return false;
    *handle = le::Load32(a.data());
    if (a.size() < kHandleAnswerFixed) return true;
    const uint16_t length = le::Load16(&a[12]);
    if (a.size() < kHandleAnswerFixed + length) return false;
    *size = le::Load32(&a[4]);
    type->assign(reinterpret_cast<const char*>(&a[kHandleAnswerFixed]), length);
    return true;
}

// A symbol entry, possibly cut behind its type name: false when even that did not come.
bool ParseEntry(const std::vector<uint8_t>& a, SymbolInfo* s) {
    WireReader in(a.data(), a.size());
    uint32_t length = 0, group = 0, offset = 0, size = 0, dataType = 0;
    uint16_t flags = 0, reserved = 0, nameLength = 0, typeLength = 0, commentLength = 0;
    if (!in.Read32(length) || !in.Read32(group) || !in.Read32(offset) || !in.Read32(size) || !in.Read32(dataType) ||
        !in.Read16(flags) || !in.Read16(reserved) || !in.Read16(nameLength) || !in.Read16(typeLength) ||
        !in.Read16(commentLength)) {
        return false;
    }
    const uint8_t* name = nullptr;
    const uint8_t* type = nullptr;
    if (!in.View(name, size_t{nameLength} + 1) || !in.View(type, size_t{typeLength} + 1)) return false;
    s->name.assign(reinterpret_cast<const char*>(name), nameLength);
    s->type.assign(reinterpret_cast<const char*>(type), typeLength);
    const uint8_t* comment = nullptr;
    if (in.View(comment, size_t{commentLength} + 1)) s->comment.assign(reinterpret_cast<const char*>(comment), commentLength);
    s->indexGroup = group;
    s->indexOffset = offset;
    s->size = size;
    s->dataType = dataType;
    s->flags = flags;
    return true;
}

bool IsDynamic(uint32_t handle) { return (handle & kQelHandleDynamic) != 0; }

}  // namespace

std::vector<Result<std::shared_ptr<const NameInfo>>> ClientCore::Resolve(const std::vector<std::string>& list) {
    std::vector<Result<std::shared_ptr<const NameInfo>>> out(list.size(), Status(kQelErrSymbolNotFound));
    // The names not known yet, each once.
    struct Missing {
        std::string key;
        const std::string* name;
        NameInfo info;
        uint32_t result = 0;
    };
    std::vector<Missing> missing;
    std::unordered_map<std::string, size_t> asked;
    std::vector<size_t> slot(list.size());
    std::vector<bool> known(list.size(), false);
    for (size_t i = 0; i < list.size(); ++i) {
        std::string key = NameKey(list[i]);
        if (auto info = names.Find(key)) {
            out[i] = std::move(info);
            known[i] = true;
            continue;
        }
        auto [it, added] = asked.emplace(key, missing.size());
        if (added) missing.push_back({std::move(key), &list[i], {}});
        slot[i] = it->second;
    }
    if (missing.empty()) return out;

    std::vector<SubReadWrite> handles(missing.size());
    for (size_t k = 0; k < missing.size(); ++k) {
        handles[k] = {kQelIgSymHandleByName, 0, kHandleAnswerFixed + kTypeRoom + 1, *missing[k].name};
    }
    Status s = CombinedReadWrite(*port, target, &handles);
    if (!s.ok()) {
        for (size_t i = 0; i < list.size(); ++i) {
            if (!known[i]) out[i] = s;
        }
        return out;
    }
    // Whole symbols are told by their handle answer; the rest by their symbol entry.
    std::vector<size_t> entries;
    for (size_t k = 0; k < missing.size(); ++k) {
        Missing& m = missing[k];
        const SubReadWrite& h = handles[k];
        m.result = h.result;
        if (h.result != 0) continue;
        if (!ParseHandleAnswer(h.answer, &m.info.handle, &m.info.type, &m.info.size)) {
            m.result = kQelErrInvalidData;
            continue;
        }
        m.info.symbol.name = *m.name;
        if (IsDynamic(m.info.handle) || m.info.type.empty()) {
            entries.push_back(k);
        } else {
            m.info.symbol.type = m.info.type;
            m.info.symbol.size = m.info.size;
        }
    }
    if (!entries.empty()) {
        std::vector<SubReadWrite> asks(entries.size());
        for (size_t e = 0; e < entries.size(); ++e) {
            asks[e] = {kQelIgSymEntryByName, 0, kEntryRoom + static_cast<uint32_t>(missing[entries[e]].name->size()),
                       *missing[entries[e]].name};
        }
        s = CombinedReadWrite(*port, target, &asks);
        for (size_t e = 0; e < entries.size(); ++e) {
            Missing& m = missing[entries[e]];
            SymbolInfo entry;
            bool parsed = s.ok() && asks[e].result == 0 && ParseEntry(asks[e].answer, &entry);
            if (s.ok() && asks[e].result == 0 && !parsed) {
                // A type name too long for the room given: the entry on its own, whole.
                std::vector<SubReadWrite> whole = {{kQelIgSymEntryByName, 0, kWholeEntry, *m.name}};
                parsed = CombinedReadWrite(*port, target, &whole).ok() && whole[0].result == 0 &&
                         ParseEntry(whole[0].answer, &entry);
            }
            if (!parsed) {
                m.result = !s.ok() ? s.code() : asks[e].result != 0 ? asks[e].result : kQelErrInvalidData;
                Release({m.info.handle});
                continue;
            }
            entry.name = *m.name;
            m.info.type = entry.type;
            m.info.size = entry.size;
            m.info.property = entry.indexGroup == kQelIgProperty;
            m.info.symbol = std::move(entry);
        }
    }
    std::vector<uint32_t> surplus;
    std::vector<std::shared_ptr<const NameInfo>> kept(missing.size());
    for (size_t k = 0; k < missing.size(); ++k) {
        if (missing[k].result != 0) continue;
        uint32_t extra = 0;
        kept[k] = names.Keep(missing[k].key, std::make_shared<const NameInfo>(std::move(missing[k].info)), &extra);
        if (extra != 0) surplus.push_back(extra);
    }
    if (!surplus.empty()) Release(surplus);
    for (size_t i = 0; i < list.size(); ++i) {
        if (known[i]) continue;
        const Missing& m = missing[slot[i]];
        if (m.result != 0) {
            out[i] = Status(m.result);
        } else {
            out[i] = kept[slot[i]];
        }
    }
    return out;
}

bool ClientCore::IsStale(uint32_t code) {
    return code == kQelErrSymbolVersionInvalid || code == kQelErrSymbolNotActive || code == kQelErrSymbolNotFound ||
           code == kQelErrInvalidIndexOffset;
}

void ClientCore::ForgetStale(const std::string& name, const NameInfo& info, uint32_t code) {
    if (code == kQelErrSymbolVersionInvalid) {
        ForgetAll(false);
        return;
    }
    names.Forget(NameKey(name), info.handle);
    // A symbol gone in an online change keeps its handle until it is released.
    if (code == kQelErrSymbolNotActive) Release({info.handle});
}

void ClientCore::ForgetAll(bool release) {
    std::vector<uint32_t> held = names.Clear();
    {
        std::lock_guard<std::mutex> lock(tableLock_);
        types_ = {};
        symbols_ = {};
    }
    if (release) Release(held);
}

void ClientCore::Release(const std::vector<uint32_t>& handles) {
    if (handles.empty()) return;
    std::vector<SubWrite> releases;
    releases.reserve(handles.size());
    for (uint32_t h : handles) releases.push_back({kQelIgSymReleaseHandle, h, {}});
    (void)CombinedWrite(*port, target, &releases);
}

}  // namespace oxqel
