// Names to handles: the extended handle answers of many names in one combined read-write, and for
// the names whose handle stands for a member, an element or a dereference, their symbol entries
// in a second one (the handle answer describes only the root symbol's type).
#include <oxqel/error_codes.h>

#include <map>
#include <memory>
#include <utility>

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
bool ParseHandleAnswer(std::string_view answer, uint32_t* handle, std::string_view* type,
                       uint32_t* size) {
    const auto* a = reinterpret_cast<const uint8_t*>(answer.data());
    if (answer.size() < 4) return false;
    *handle = le::Load32(a);
    if (answer.size() < kHandleAnswerFixed) return true;
    const uint16_t length = le::Load16(a + 12);
    if (answer.size() < kHandleAnswerFixed + length) return false;
    *size = le::Load32(a + 4);
    *type = answer.substr(kHandleAnswerFixed, length);
    return true;
}

// A symbol entry, possibly cut behind its type name: false when even that did not come.
bool ParseEntry(std::string_view a, SymbolInfo* s) {
    WireReader in(a.data(), a.size());
    uint32_t length = 0, group = 0, offset = 0, size = 0, dataType = 0;
    uint16_t flags = 0, reserved = 0, nameLength = 0, typeLength = 0, commentLength = 0;
    if (!in.Read32(length) || !in.Read32(group) || !in.Read32(offset) || !in.Read32(size) ||
        !in.Read32(dataType) || !in.Read16(flags) || !in.Read16(reserved) ||
        !in.Read16(nameLength) || !in.Read16(typeLength) || !in.Read16(commentLength)) {
        return false;
    }
    const uint8_t* name = nullptr;
    const uint8_t* type = nullptr;
    if (!in.View(name, size_t{nameLength} + 1) || !in.View(type, size_t{typeLength} + 1))
        return false;
    s->name.assign(reinterpret_cast<const char*>(name), nameLength);
    s->type.assign(reinterpret_cast<const char*>(type), typeLength);
    const uint8_t* comment = nullptr;
    if (in.View(comment, size_t{commentLength} + 1))
        s->comment.assign(reinterpret_cast<const char*>(comment), commentLength);
    s->indexGroup = group;
    s->indexOffset = offset;
    s->size = size;
    s->dataType = dataType;
    s->flags = flags;
    return true;
}

bool IsDynamic(uint32_t handle) { return (handle & kQelHandleDynamic) != 0; }

// The types of a batch, each name and size once, so that thousands of names of a few types
// cost no copy of a type name and no look-up of a base type each.
class TypeInterner {
public:
    explicit TypeInterner(std::deque<TypeInfo>* types) : types_(*types) {}

    const TypeInfo* Find(std::string_view name, uint32_t size) {
        if (last_ && lastSize_ == size && last_->name == name) return last_;
        auto it = known_.find({name, size});
        if (it == known_.end()) {
            const TypeInfo& t =
                types_.emplace_back(TypeInfo{std::string(name), FindBaseType(name, size)});
            it = known_.emplace(std::pair<std::string_view, uint32_t>(t.name, size), &t).first;
        }
        last_ = it->second;
        lastSize_ = size;
        return last_;
    }

private:
    std::deque<TypeInfo>& types_;
    std::map<std::pair<std::string_view, uint32_t>, const TypeInfo*> known_;  // names in types_
    const TypeInfo* last_ = nullptr;  // names of a table mostly come in runs of one type
    uint32_t lastSize_ = 0;
};

// A name not known yet, the k-th of a list's: batch->infos[k] is what it stands for.
struct Missing {
    uint32_t index;  // of its first place in the list
    uint32_t result = 0;
};
constexpr uint32_t kKnown = UINT32_MAX;

// The names of list not known yet, each once, in the order they come: their infos (with their
// hash so far) in the batch made for them, and slot[i] the place of list[i] among them, kKnown
// for a name known. An open-addressed table of places, so that thousands of names cost no
// allocation each.
template <typename IsKnown>
std::shared_ptr<NameBatch> FindMissing(const std::vector<std::string>& list, IsKnown isKnown,
                                       std::vector<Missing>* missing, std::vector<uint32_t>* slot) {
    slot->assign(list.size(), kKnown);
    size_t unknown = 0;
    for (size_t i = 0; i < list.size(); ++i) unknown += isKnown(i) ? 0 : 1;
    if (unknown == 0) return nullptr;
    auto batch = std::make_shared<NameBatch>();
    std::vector<NameInfo>& infos = batch->infos;
    missing->reserve(unknown);
    infos.reserve(unknown);
    size_t size = 16;
    while (size - size / 4 < unknown) size *= 2;
    std::vector<uint32_t> table(size, kKnown);
    for (size_t i = 0; i < list.size(); ++i) {
        if (isKnown(i)) continue;
        const uint64_t hash = NameHash(list[i]);
        for (size_t at = hash & (size - 1);; at = (at + 1) & (size - 1)) {
            const uint32_t k = table[at];
            if (k == kKnown) {
                table[at] = (*slot)[i] = static_cast<uint32_t>(missing->size());
                missing->push_back({static_cast<uint32_t>(i)});
                infos.emplace_back().hash = hash;
                break;
            }
            if (infos[k].hash == hash && SameName(list[(*missing)[k].index], list[i])) {
                (*slot)[i] = k;
                break;
            }
        }
    }
    return batch;
}

// The extended handle answers of the missing names in one combined read-write: the handle, and
// the type of each whole symbol. Fails when the request as a whole did.
Status TakeHandles(ClientCore& core, const std::vector<std::string>& list,
                   std::vector<Missing>& missing, NameBatch& batch, TypeInterner& types) {
    std::vector<NameInfo>& infos = batch.infos;
    std::vector<size_t> again;  // type names longer than the room
    auto take = [&](size_t k, uint32_t result, std::string_view answer) {
        Missing& m = missing[k];
        m.result = result;
        if (result == kQelErrInvalidSize) again.push_back(k);
        if (result != 0) return;
        std::string_view type;
        if (!ParseHandleAnswer(answer, &infos[k].handle, &type, &infos[k].size)) {
            m.result = kQelErrInvalidData;
        } else if (!IsDynamic(infos[k].handle) && !type.empty()) {
            infos[k].type = types.Find(type, infos[k].size);
        }
    };
    AnswerBuffers buffers;
    const Status s = CombinedReadWrite(
        *core.port, core.target, missing.size(),
        [&](size_t k) {
            return SubRequest{kQelIgSymHandleByName, 0, kHandleAnswerFixed + kTypeRoom + 1,
                              list[missing[k].index]};
        },
        take, &buffers);
    if (!s.ok()) return s;
    // The handle once more on its own, with room for any type name.
    const std::vector<size_t> tooLong = std::move(again);
    for (size_t k : tooLong) {
        std::vector<SubReadWrite> alone = {
            {kQelIgSymHandleByName, 0, kHandleAnswerFixed + 0xFFFF + 1, list[missing[k].index]}};
        if (CombinedReadWrite(*core.port, core.target, &alone, &buffers).ok())
            take(k, alone[0].result, alone[0].answer);
    }
    return {};
}

// The symbol entries of the names taken whose handle answer told no type (members, elements,
// dereferences), in a second combined read-write; a name whose entry does not come fails.
void TakeEntries(ClientCore& core, const std::vector<std::string>& list,
                 std::vector<Missing>& missing, NameBatch& batch, TypeInterner& types) {
    std::vector<size_t> entries;
    for (size_t k = 0; k < missing.size(); ++k) {
        if (missing[k].result == 0 && !batch.infos[k].type) entries.push_back(k);
    }
    if (entries.empty()) return;
    AnswerBuffers buffers;
    std::vector<SubReadWrite> asks(entries.size());
    for (size_t e = 0; e < entries.size(); ++e) {
        const std::string& name = list[missing[entries[e]].index];
        asks[e] = {kQelIgSymEntryByName, 0, kEntryRoom + static_cast<uint32_t>(name.size()), name};
    }
    const Status s = CombinedReadWrite(*core.port, core.target, &asks, &buffers);
    for (size_t e = 0; e < entries.size(); ++e) {
        Missing& m = missing[entries[e]];
        const std::string& name = list[m.index];
        SymbolInfo entry;
        bool parsed = s.ok() && asks[e].result == 0 && ParseEntry(asks[e].answer, &entry);
        if (s.ok() && asks[e].result == 0 && !parsed) {
            // A type name too long for the room given: the entry on its own, whole.
            std::vector<SubReadWrite> whole = {{kQelIgSymEntryByName, 0, kWholeEntry, name}};
            parsed = CombinedReadWrite(*core.port, core.target, &whole, &buffers).ok() &&
                     whole[0].result == 0 && ParseEntry(whole[0].answer, &entry);
        }
        NameInfo& info = batch.infos[entries[e]];
        if (!parsed) {
            m.result = !s.ok()               ? s.code()
                       : asks[e].result != 0 ? asks[e].result
                                             : kQelErrInvalidData;
            core.Release({info.handle});
            continue;
        }
        entry.name = name;
        info.type = types.Find(entry.type, entry.size);
        info.size = entry.size;
        info.property = entry.indexGroup == kQelIgProperty;
        info.entry = &batch.entries.emplace_back(std::move(entry));
    }
}

// The keys of the names taken, in one block of the batch; the names that failed keep no type, so
// that the cache passes them over.
void SetKeys(const std::vector<std::string>& list, const std::vector<Missing>& missing,
             NameBatch& batch) {
    size_t bytes = 0;
    for (const Missing& m : missing) bytes += m.result == 0 ? list[m.index].size() : 0;
    batch.keys.resize(bytes);
    char* key = batch.keys.data();
    for (size_t k = 0; k < missing.size(); ++k) {
        NameInfo& info = batch.infos[k];
        if (missing[k].result != 0) {
            info.type = nullptr;
            continue;
        }
        const std::string& name = list[missing[k].index];
        info.key = std::string_view(key, name.size());
        key = PutNameKey(name, key);
    }
}

}  // namespace

ClientCore::Resolved ClientCore::ResolveAll(const std::vector<std::string>& list, bool withInfos) {
    Resolved out;
    if (withInfos) out.infos = names.FindAll(list);
    const std::vector<bool> known = withInfos ? std::vector<bool>() : names.Knows(list);
    std::vector<Missing> missing;
    std::vector<uint32_t> slot;
    const std::shared_ptr<NameBatch> batch = FindMissing(
        list, [&](size_t i) { return withInfos ? out.infos[i] != nullptr : bool(known[i]); },
        &missing, &slot);
    // Each name not known gets the status of its place among the missing, or its info: the one
    // kept before it by another thread, else its own in the batch.
    auto finish = [&](const Status* failed,
                      const std::vector<std::shared_ptr<const NameInfo>>* keptBefore) {
        out.statuses.resize(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            if (slot[i] == kKnown) continue;
            const uint32_t k = slot[i];
            if (failed) {
                out.statuses[i] = *failed;
            } else if (missing[k].result != 0) {
                out.statuses[i] = Status(missing[k].result);
            } else if (!withInfos) {
                continue;
            } else if (keptBefore && (*keptBefore)[k]) {
                out.infos[i] = (*keptBefore)[k];
            } else {
                // Each info shares the block: one allocation for thousands of names.
                out.infos[i] = std::shared_ptr<const NameInfo>(batch, &batch->infos[k]);
            }
        }
        return std::move(out);
    };
    if (missing.empty()) return finish(nullptr, nullptr);

    TypeInterner types(&batch->types);
    if (const Status s = TakeHandles(*this, list, missing, *batch, types); !s.ok())
        return finish(&s, nullptr);
    TakeEntries(*this, list, missing, *batch, types);
    SetKeys(list, missing, *batch);
    std::vector<std::pair<size_t, std::shared_ptr<const NameInfo>>> before;
    std::vector<uint32_t> surplus;
    names.KeepAll(batch, &before, &surplus);
    if (!surplus.empty()) Release(surplus);
    if (before.empty()) return finish(nullptr, nullptr);
    std::vector<std::shared_ptr<const NameInfo>> keptBefore(missing.size());
    for (auto& [k, info] : before) keptBefore[k] = std::move(info);
    return finish(nullptr, &keptBefore);
}

std::vector<Result<std::shared_ptr<const NameInfo>>> ClientCore::Resolve(
    const std::vector<std::string>& list) {
    Resolved resolved = ResolveAll(list);
    std::vector<Result<std::shared_ptr<const NameInfo>>> out;
    out.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        if (resolved.infos[i]) {
            out.emplace_back(std::move(resolved.infos[i]));
        } else {
            out.emplace_back(std::move(resolved.statuses[i]));
        }
    }
    return out;
}

bool ClientCore::IsStale(uint32_t code) {
    return code == kQelErrSymbolVersionInvalid || code == kQelErrSymbolNotActive ||
           code == kQelErrSymbolNotFound || code == kQelErrInvalidIndexOffset;
}

void ClientCore::ForgetStale(const std::string& name, const NameInfo& info, uint32_t code) {
    if (code == kQelErrSymbolVersionInvalid) {
        ForgetAll(false);
        return;
    }
    names.Forget(name, info.handle);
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
