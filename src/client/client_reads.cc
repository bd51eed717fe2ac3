// Reads by name: the values of many names in one sum-up read, and on their own only what the
// sum-up does not serve (properties, which the server computes when read by their handle).
#include <oxqel/error_codes.h>

#include <algorithm>

#include "client/client_core.h"
#include "client/combined_requests.h"
#include "client/value_codec.h"
#include "oxqel/internal/base_types.h"

namespace oxqel {

namespace {

// One value to read: a name asked for, or a property inside one of them. What it stands for is
// kept alive by the plan or the resolved names of the call.
struct Item {
    size_t owner;      // the name it belongs to
    std::string path;  // below that name; empty for the name itself
    const NameInfo* info;
    uint32_t result = 0;
    const uint8_t* bytes = nullptr;  // in the answers kept below
    uint32_t got = 0;
};

}  // namespace

std::shared_ptr<const ClientCore::ReadPlan> ClientCore::PlanFor(
    const std::vector<std::string>& list) {
    if (list.size() < 2) return nullptr;
    const uint64_t epoch = names.Epoch();
    std::lock_guard<std::mutex> lock(planLock_);
    for (const auto& plan : plans_) {
        if (plan && plan->epoch == epoch && plan->names == list) return plan;
    }
    return nullptr;
}

void ClientCore::KeepPlan(std::shared_ptr<const ReadPlan> plan) {
    std::lock_guard<std::mutex> lock(planLock_);
    plans_[nextPlan_++ % kPlans] = std::move(plan);
}

Result<Value> ClientCore::ReadValue(const std::string& name) {
    // Room on the stack for a kept value of a base type (a string of 255 characters).
    constexpr uint32_t kRoom = 256;
    const std::shared_ptr<const NameInfo> info = names.Find(name);
    if (info && info->type->base && info->size <= kRoom) {
        uint8_t bytes[kRoom];
        uint32_t got = 0;
        const auto r = static_cast<uint32_t>(port->QelSyncReadReq(
            target, kQelIgSymValueByHandle, info->handle, info->size, bytes, got));
        if (r == 0) return DecodeBase(*info->type->base, bytes, std::min(got, info->size));
        if (!IsStale(r)) {
            NoteServerGone(r);
            return Status(r);
        }
        // A handle that is no longer the server's: once more with a new one.
        ForgetStale(name, *info, r);
        std::vector<ReadResult> again = ReadValues({name}, true);
        if (!again[0].ok()) return again[0].status;
        return std::move(again[0].value);
    }
    std::vector<ReadResult> r = ReadValues({name});
    if (!r[0].ok()) return r[0].status;
    return std::move(r[0].value);
}

std::vector<ReadResult> ClientCore::ReadPlanned(const ReadPlan& plan, bool retried) {
    const size_t n = plan.names.size();
    std::vector<SubRead> reads(n);
    for (size_t i = 0; i < n; ++i)
        reads[i] = {kQelIgSymValueByHandle, plan.infos[i]->handle, plan.infos[i]->size};
    AnswerBuffers answers;
    const Status s = SumUpRead(*port, target, &reads, &answers);
    std::vector<ReadResult> out;
    out.reserve(n);
    std::vector<std::string> again;
    std::vector<size_t> againAt;
    for (size_t i = 0; i < n; ++i) {
        const NameInfo& info = *plan.infos[i];
        const uint32_t result = s.ok() ? reads[i].result : s.code();
        if (result == 0) {
            out.push_back(ReadResult{plan.names[i], Status(),
                                     DecodeBase(*info.type->base, reads[i].value, reads[i].got),
                                     info.type->name, info.size});
            continue;
        }
        out.push_back(
            ReadResult{plan.names[i], Status(result), Value(), info.type->name, info.size});
        if (IsStale(result) && !retried) {
            ForgetStale(plan.names[i], info, result);
            again.push_back(plan.names[i]);
            againAt.push_back(i);
        } else {
            NoteServerGone(result);
        }
    }
    // A handle that is no longer the server's: once more with a new one.
    if (!again.empty()) {
        std::vector<ReadResult> retry = ReadValues(again, true);
        for (size_t r = 0; r < againAt.size(); ++r) out[againAt[r]] = std::move(retry[r]);
    }
    return out;
}

std::vector<ReadResult> ClientCore::ReadValues(const std::vector<std::string>& list, bool retried) {
    // A list read before, of base types alone: as planned then.
    if (std::shared_ptr<const ReadPlan> plan = PlanFor(list)) return ReadPlanned(*plan, retried);
    std::vector<ReadResult> out;
    out.reserve(list.size());
    // What each name stands for, looked up (and, for a list of base types alone, kept as a plan
    // for the next read of it).
    std::vector<const NameInfo*> known(list.size(), nullptr);
    const uint64_t epoch = names.Epoch();
    std::vector<Result<std::shared_ptr<const NameInfo>>> resolved = Resolve(list);
    bool plain = list.size() >= 2;
    for (size_t i = 0; i < list.size(); ++i) {
        if (resolved[i].ok()) known[i] = resolved[i]->get();
        plain = plain && known[i] && known[i]->type->base && !known[i]->property;
    }
    if (plain) {
        auto next = std::make_shared<ReadPlan>();
        next->names = list;
        next->epoch = epoch;
        for (auto& r : resolved) next->infos.push_back(*r);
        KeepPlan(std::move(next));
    }
    // The datatypes, for the names whose type is not a base type (one table per version).
    std::shared_ptr<const TypeTable> types;
    std::optional<Status> typesFailed;
    auto typesOf = [&](const NameInfo& info) -> const TypeTable* {
        if (info.type->base) return &EmptyTypeTable();
        if (!types && !typesFailed) {
            auto t = TypesFor(info.Version());
            if (t.ok()) {
                types = *t;
            } else {
                typesFailed = t.status();
            }
        }
        return types ? types.get() : nullptr;
    };
    auto Decode = [&](const Item& item, const PropertyValues* properties) {
        const NameInfo& info = *item.info;
        return info.type->base ? DecodeBase(*info.type->base, item.bytes, item.got)
                               : DecodeValue(*typesOf(info), info.type->name, false, item.bytes,
                                             item.got, properties);
    };

    std::vector<Item> items;
    items.reserve(list.size());
    std::vector<std::string> propertyNames;
    std::vector<std::pair<size_t, std::string>> propertyOf;  // owner, path
    for (size_t i = 0; i < list.size(); ++i) {
        if (!known[i]) {
            out.push_back({list[i], resolved[i].status(), {}, {}, 0});
            continue;
        }
        const NameInfo& info = *known[i];
        ReadResult& r = out.emplace_back(ReadResult{list[i], {}, {}, info.type->name, info.size});
        const TypeTable* t = typesOf(info);
        if (!t) {
            r.status = *typesFailed;
            continue;
        }
        items.push_back({i, {}, &info});
        if (info.type->base) continue;
        for (PropertyMember& p : PropertyMembers(*t, info.type->name)) {
            propertyNames.push_back(list[i] + p.path);
            propertyOf.emplace_back(i, std::move(p.path));
        }
    }
    // A property the server gives no handle for is shown without a value.
    const auto propertyInfos = Resolve(propertyNames);
    for (size_t k = 0; k < propertyNames.size(); ++k) {
        if (propertyInfos[k].ok())
            items.push_back({propertyOf[k].first, propertyOf[k].second, propertyInfos[k]->get()});
    }

    // Everything but properties in one sum-up read; a lone value by itself.
    std::vector<SubRead> together;
    std::vector<size_t> togetherItems;
    together.reserve(items.size());
    togetherItems.reserve(items.size());
    for (size_t k = 0; k < items.size(); ++k) {
        if (items[k].info->property) continue;
        together.push_back({kQelIgSymValueByHandle, items[k].info->handle, items[k].info->size});
        togetherItems.push_back(k);
    }
    const bool alone = together.size() == 1 && items.size() == 1;
    AnswerBuffers answers;
    if (!together.empty() && !alone) {
        Status s = SumUpRead(*port, target, &together, &answers);
        for (size_t j = 0; j < together.size(); ++j) {
            Item& item = items[togetherItems[j]];
            item.result = s.ok() ? together[j].result : s.code();
            item.bytes = together[j].value;
            item.got = s.ok() ? together[j].got : 0;
        }
    }
    for (Item& item : items) {
        if (!item.info->property && !alone) continue;
        uint8_t* bytes = answers.emplace_back(new uint8_t[item.info->size]).get();
        uint32_t got = 0;
        item.result = static_cast<uint32_t>(port->QelSyncReadReq(
            target, kQelIgSymValueByHandle, item.info->handle, item.info->size, bytes, got));
        item.bytes = bytes;
        item.got = item.result == 0 ? std::min(got, item.info->size) : 0;
    }

    // A handle that is no longer the server's: once more with a new one.
    std::vector<std::string> again;
    std::vector<size_t> againAt;
    // Values of properties, by the name they belong to; none at all without properties.
    std::vector<PropertyValues> properties(propertyNames.empty() ? 0 : list.size());
    for (const Item& item : items) {
        if (!item.path.empty()) {
            if (item.result == 0) {
                properties[item.owner][item.path] = Decode(item, nullptr);
            } else if (IsStale(item.result)) {
                ForgetStale(list[item.owner] + item.path, *item.info, item.result);
            }
            continue;
        }
        if (item.result != 0 && IsStale(item.result) && !retried) {
            ForgetStale(list[item.owner], *item.info, item.result);
            again.push_back(list[item.owner]);
            againAt.push_back(item.owner);
        }
    }
    std::vector<bool> retriedName(again.empty() ? 0 : list.size(), false);
    if (!again.empty()) {
        std::vector<ReadResult> retry = ReadValues(again, true);
        for (size_t r = 0; r < againAt.size(); ++r) {
            out[againAt[r]] = std::move(retry[r]);
            retriedName[againAt[r]] = true;
        }
    }
    for (const Item& item : items) {
        if (!item.path.empty() || (!retriedName.empty() && retriedName[item.owner])) continue;
        ReadResult& r = out[item.owner];
        if (item.result != 0) {
            r.status = Status(item.result);
            NoteServerGone(item.result);
            continue;
        }
        r.value = Decode(item, properties.empty() ? nullptr : &properties[item.owner]);
    }
    return out;
}

}  // namespace oxqel
