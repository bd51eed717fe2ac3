// Names to handles: the extended handle answers of many names in one combined read-write, and for
// the names whose handle stands for a member, an element or a dereference, their symbol entries
// in a second one (the handle answer describes only the root symbol's type).
#include <oxqel/error_codes.h>

#include <algorithm>
#include <functional>

#include "client/client_core.h"
#include "client/combined_requests.h"
#include "oxqel/internal/base_types.h"
#include "oxqel/internal/wire_io.h"

namespace oxqel {

namespace {

// Room for the type name in a handle answer; a longer one is asked for again on its own.
constexpr uint32_t kTypeRoom = 80;
constexpr uint32_t kHandleAnswerFixed = 14;  // handle, size, typeTag, type-name length
// Room for a symbol entry: its fixed part, the name and a type name; a comment may be cut.
constexpr uint32_t kEntryRoom = 30 + 512;
constexpr uint32_t kWholeEntry = 0xFFFF;

// The handle answer: the handle, and for a whole symbol its type and size.
bool ParseHandleAnswer(std::string_view answer, uint32_t* handle, std::string* type, uint32_t* size) {
    const auto* a = reinterpret_cast<const uint8_t*>(answer.data());
    if (answer.size() < 4) return false;
    *handle = le::Load32(a);
    if (answer.size() < kHandleAnswerFixed) return true;
    const uint16_t length = le::Load16(a + 12);
    if (answer.size() < kHandleAnswerFixed + length) return false;
    *size = le::Load32(a + 4);
    type->assign(answer.data() + kHandleAnswerFixed, length);
    return true;
}

// A symbol entry, possibly cut behind its type name: false when even that did not come.
bool ParseEntry(std::string_view a, SymbolInfo* s) {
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

// For each key that is not found, the place of the first equal key among those not found: an
// open-addressed table of places, so that thousands of names cost no allocation each.
std::vector<size_t> FirstOfEach(const std::vector<std::string>& keys,
                                const std::vector<std::shared_ptr<const NameInfo>>& found) {
    size_t slots = 16;
    while (slots < 2 * keys.size()) slots *= 2;
    std::vector<size_t> table(slots, SIZE_MAX);
    std::vector<size_t> first(keys.size(), SIZE_MAX);
    const std::hash<std::string_view> hash;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (found[i]) continue;
        for (size_t at = hash(keys[i]) & (slots - 1);; at = (at + 1) & (slots - 1)) {
            if (table[at] == SIZE_MAX) {
                table[at] = i;
                first[i] = i;
                break;
            }
            if (keys[table[at]] == keys[i]) {
                first[i] = table[at];
                break;
            }
        }
    }
    return first;
}

}  // namespace

std::vector<Result<std::shared_ptr<const NameInfo>>> ClientCore::Resolve(const std::vector<std::string>& list) {
    std::vector<std::string> keys;
    keys.reserve(list.size());
    for (const std::string& name : list) keys.push_back(NameKey(name));
    std::vector<std::shared_ptr<const NameInfo>> found = names.FindAll(keys);
    // The names not known yet, each once; what they stand for in one block for all of them.
    struct Missing {
        size_t index;  // of its first place in list and keys
        uint32_t result = 0;
    };
    std::vector<Missing> missing;
    std::vector<size_t> slot(list.size(), SIZE_MAX);
    if (std::find(found.begin(), found.end(), nullptr) != found.end()) {
        const std::vector<size_t> first = FirstOfEach(keys, found);
        for (size_t i = 0; i < list.size(); ++i) {
            if (found[i]) continue;
            if (first[i] == i) {
                slot[i] = missing.size();
                missing.push_back({i});
            } else {
                slot[i] = slot[first[i]];
            }
        }
    }
    auto results = [&](const Status* failed, std::vector<std::shared_ptr<const NameInfo>>* kept) {
        std::vector<Result<std::shared_ptr<const NameInfo>>> out;
        out.reserve(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            if (found[i]) {
                out.emplace_back(std::move(found[i]));
            } else if (failed) {
                out.emplace_back(*failed);
            } else if (missing[slot[i]].result != 0) {
                out.emplace_back(Status(missing[slot[i]].result));
            } else {
                out.emplace_back((*kept)[slot[i]]);
            }
        }
        return out;
    };
    if (missing.empty()) return results(nullptr, nullptr);

    auto batch = std::make_shared<std::vector<NameInfo>>(missing.size());
    std::vector<NameInfo>& infos = *batch;
    std::vector<SubReadWrite> handles(missing.size());
    for (size_t k = 0; k < missing.size(); ++k) {
        handles[k] = {kQelIgSymHandleByName, 0, kHandleAnswerFixed + kTypeRoom + 1, list[missing[k].index]};
    }
    AnswerBuffers buffers;
    Status s = CombinedReadWrite(*port, target, &handles, &buffers);
    if (!s.ok()) return results(&s, nullptr);
    // A type name longer than the room: the handle once more on its own, with room for any.
    for (size_t k = 0; k < missing.size(); ++k) {
        if (handles[k].result != kQelErrInvalidSize) continue;
        std::vector<SubReadWrite> alone = {{kQelIgSymHandleByName, 0, kHandleAnswerFixed + 0xFFFF + 1, list[missing[k].index]}};
        if (CombinedReadWrite(*port, target, &alone, &buffers).ok()) handles[k] = alone[0];
    }
    // Whole symbols are told by their handle answer; the rest by their symbol entry.
    std::vector<size_t> entries;
    for (size_t k = 0; k < missing.size(); ++k) {
        Missing& m = missing[k];
        const SubReadWrite& h = handles[k];
        m.result = h.result;
        if (h.result != 0) continue;
        if (!ParseHandleAnswer(h.answer, &infos[k].handle, &infos[k].type, &infos[k].size)) {
            m.result = kQelErrInvalidData;
            continue;
        }
        if (IsDynamic(infos[k].handle) || infos[k].type.empty()) entries.push_back(k);
    }
    if (!entries.empty()) {
        std::vector<SubReadWrite> asks(entries.size());
        for (size_t e = 0; e < entries.size(); ++e) {
            const std::string& name = list[missing[entries[e]].index];
            asks[e] = {kQelIgSymEntryByName, 0, kEntryRoom + static_cast<uint32_t>(name.size()), name};
        }
        s = CombinedReadWrite(*port, target, &asks, &buffers);
        for (size_t e = 0; e < entries.size(); ++e) {
            Missing& m = missing[entries[e]];
            const std::string& name = list[m.index];
            SymbolInfo entry;
            bool parsed = s.ok() && asks[e].result == 0 && ParseEntry(asks[e].answer, &entry);
            if (s.ok() && asks[e].result == 0 && !parsed) {
                // A type name too long for the room given: the entry on its own, whole.
                std::vector<SubReadWrite> whole = {{kQelIgSymEntryByName, 0, kWholeEntry, name}};
                parsed = CombinedReadWrite(*port, target, &whole, &buffers).ok() && whole[0].result == 0 &&
                         ParseEntry(whole[0].answer, &entry);
            }
            NameInfo& info = infos[entries[e]];
            if (!parsed) {
                m.result = !s.ok() ? s.code() : asks[e].result != 0 ? asks[e].result : kQelErrInvalidData;
                Release({info.handle});
                continue;
            }
            entry.name = name;
            info.type = entry.type;
            info.size = entry.size;
            info.property = entry.indexGroup == kQelIgProperty;
            info.entry = std::make_shared<const SymbolInfo>(std::move(entry));
        }
    }
    std::vector<std::pair<std::string, std::shared_ptr<const NameInfo>>> made;
    std::vector<size_t> madeOf;
    made.reserve(missing.size());
    const NameInfo* previous = nullptr;  // names of a table mostly share a few types
    for (size_t k = 0; k < missing.size(); ++k) {
        if (missing[k].result != 0) continue;
        const bool same = previous && previous->type == infos[k].type && previous->size == infos[k].size;
        infos[k].base = same ? previous->base : FindBaseType(infos[k].type, infos[k].size);
        previous = &infos[k];
        // Each entry shares the block: one allocation for thousands of names.
        made.emplace_back(keys[missing[k].index], std::shared_ptr<const NameInfo>(batch, &infos[k]));
        madeOf.push_back(k);
    }
    std::vector<uint32_t> surplus;
    std::vector<std::shared_ptr<const NameInfo>> kept(missing.size());
    std::vector<std::shared_ptr<const NameInfo>> held = names.KeepAll(std::move(made), &surplus);
    for (size_t j = 0; j < madeOf.size(); ++j) kept[madeOf[j]] = std::move(held[j]);
    if (!surplus.empty()) Release(surplus);
    return results(nullptr, &kept);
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

void ClientCore::NoteServerGone(uint32_t code) {
    if (code == kRovErrTargetPortNotFound && !names.Empty()) ForgetAll(false);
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
