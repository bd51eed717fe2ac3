// Reads by name: the values of many names in one sum-up read, and on their own only what the
// sum-up does not serve (properties, which the server computes when read by their handle).
#include <oxqel/error_codes.h>

#include <algorithm>

#include "client/base_types.h"
#include "client/client_core.h"
#include "client/combined_requests.h"
#include "client/value_codec.h"

namespace oxqel {

namespace {

const TypeTable& NoTypes() {
    static const TypeTable none;
    return none;
}

// One value to read: a name asked for, or a property inside one of them.
struct Item {
    size_t owner;      // the name it belongs to
    std::string path;  // below that name; empty for the name itself
    std::shared_ptr<const NameInfo> info;
    uint32_t result = 0;
    std::vector<uint8_t> bytes;
};

}  // namespace

std::vector<ReadResult> ClientCore::ReadValues(const std::vector<std::string>& list, bool retried) {
    std::vector<ReadResult> out(list.size());
    auto infos = Resolve(list);
    // The datatypes, for the names whose type is not a base type (one table per version).
    std::shared_ptr<const TypeTable> types;
    std::optional<Status> typesFailed;
    auto typesOf = [&](const NameInfo& info) -> const TypeTable* {
        if (FindBaseType(info.type, info.size)) return &NoTypes();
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

    std::vector<Item> items;
    std::vector<std::string> propertyNames;
    std::vector<std::pair<size_t, std::string>> propertyOf;  // owner, path
    for (size_t i = 0; i < list.size(); ++i) {
        out[i].name = list[i];
        if (!infos[i].ok()) {
            out[i].status = infos[i].status();
            continue;
        }
        const NameInfo& info = **infos[i];
        out[i].type = info.type;
        out[i].size = info.size;
        const TypeTable* t = typesOf(info);
        if (!t) {
            out[i].status = *typesFailed;
            continue;
        }
        items.push_back({i, {}, *infos[i]});
        for (PropertyMember& p : PropertyMembers(*t, info.type)) {
            propertyNames.push_back(list[i] + p.path);
            propertyOf.emplace_back(i, std::move(p.path));
        }
    }
    // A property the server gives no handle for is shown without a value.
    auto propertyInfos = Resolve(propertyNames);
    for (size_t k = 0; k < propertyNames.size(); ++k) {
        if (propertyInfos[k].ok()) items.push_back({propertyOf[k].first, propertyOf[k].second, *propertyInfos[k]});
    }

    // Everything but properties in one sum-up read; a lone value by itself.
    std::vector<SubRead> together;
    std::vector<size_t> togetherItems;
    for (size_t k = 0; k < items.size(); ++k) {
        if (items[k].info->property) continue;
        together.push_back({kQelIgSymValueByHandle, items[k].info->handle, items[k].info->size});
        togetherItems.push_back(k);
    }
    const bool alone = together.size() == 1 && items.size() == 1;
    if (!together.empty() && !alone) {
        Status s = SumUpRead(*port, target, &together);
        for (size_t j = 0; j < together.size(); ++j) {
            Item& item = items[togetherItems[j]];
            item.result = s.ok() ? together[j].result : s.code();
            item.bytes = std::move(together[j].value);
        }
    }
    for (Item& item : items) {
        if (!item.info->property && !alone) continue;
        item.bytes.assign(item.info->size, 0);
        uint32_t got = 0;
        item.result = static_cast<uint32_t>(
            port->QelSyncReadReq(target, kQelIgSymValueByHandle, item.info->handle, item.info->size, item.bytes.data(), got));
        item.bytes.resize(item.result == 0 ? std::min<size_t>(got, item.info->size) : 0);
    }

    // A handle that is no longer the server's: once more with a new one.
    std::vector<std::string> again;
    std::vector<size_t> againAt;
    std::vector<PropertyValues> properties(list.size());
    for (const Item& item : items) {
        if (!item.path.empty()) {
            if (item.result == 0) {
                properties[item.owner][item.path] =
                    DecodeValue(*typesOf(*item.info), item.info->type, false, item.bytes.data(), item.bytes.size());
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
    std::vector<ReadResult> retry;
    if (!again.empty()) retry = ReadValues(again, true);
    for (size_t r = 0; r < againAt.size(); ++r) out[againAt[r]] = std::move(retry[r]);

    for (const Item& item : items) {
        if (!item.path.empty() || (!again.empty() && std::find(againAt.begin(), againAt.end(), item.owner) != againAt.end())) {
            continue;
        }
        ReadResult& r = out[item.owner];
        if (item.result != 0) {
            r.status = Status(item.result);
            continue;
        }
        r.value = DecodeValue(*typesOf(*item.info), item.info->type, false, item.bytes.data(), item.bytes.size(),
                              &properties[item.owner]);
    }
    return out;
}

}  // namespace oxqel
