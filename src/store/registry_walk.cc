// The walk down the tree of keys: depth first, by an explicit stack, so that neither a deep tree
// nor a damaged one reaches the depth of the call stack.
#include "store/registry_walk.h"

#include "store/registry_names.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace oxqel {
namespace {

struct Pending {
    std::string path;
    RegKey key;
    size_t depth;  // names in path
};

RegStatus Damaged(RegistryStore& store, const std::string& what) {
    return {RegCode::kCorrupt, store.Location() + ": the configuration store is damaged (" + what + ")"};
}

std::string Shown(const std::string& path) { return path.empty() ? "the root" : "the key " + path; }

}  // namespace

RegStatus WalkKeys(RegistryStore& store, std::string_view path, const KeyVisitor& visit) {
    std::vector<std::string_view> parts;
    RegStatus s = SplitKeyPath(path, &parts);
    if (!s.ok()) return s;
    Pending start{{}, {}, parts.size()};
    for (std::string_view part : parts) start.path += (start.path.empty() ? "" : "\\") + std::string(part);
    s = store.OpenKey(start.path, RegAccess::kRead, &start.key);
    if (!s.ok()) return s;

    std::unordered_set<int64_t> met{start.key.id};
    std::vector<Pending> stack{std::move(start)};
    std::vector<std::string> names;
    // Ends the walk: the keys still open are closed.
    auto end = [&](const Pending& current, RegStatus status) {
        store.CloseKey(current.key);
        for (const Pending& p : stack) store.CloseKey(p.key);
        return status;
    };
    while (!stack.empty()) {
        Pending current = std::move(stack.back());
        stack.pop_back();
        s = visit(current.path, current.key);
        if (s.ok()) s = store.ListSubkeys(current.key, &names);
        if (!s.ok()) return end(current, s);
        const size_t first = stack.size();
        for (const std::string& name : names) {
            std::string child = current.path.empty() ? name : current.path + "\\" + name;
            RegStatus failure;
            RegKey key;
            if (!CheckKeyName(name).ok()) {
                failure = Damaged(store, Shown(current.path) + " has a subkey whose name no key path can hold");
            } else if (current.depth == kMaxKeyDepth) {
                failure = Damaged(store, Shown(current.path) + " has subkeys deeper than " +
                                             std::to_string(kMaxKeyDepth) + " levels");
            } else if (RegStatus opened = store.OpenSubkey(current.key, name, RegAccess::kRead, &key); !opened.ok()) {
                failure = opened;
            } else if (!met.insert(key.id).second) {
                store.CloseKey(key);
                failure = Damaged(store, "the key " + child + " is met twice: it is its own ancestor, or listed twice");
            }
            if (!failure.ok()) return end(current, failure);
            stack.push_back({std::move(child), key, current.depth + 1});
        }
        store.CloseKey(current.key);
        // Subkeys are taken in their listed order.
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
    }
    return RegStatus::Ok();
}

}  // namespace oxqel
