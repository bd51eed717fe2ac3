// The walk down the tree of keys: depth first, by an explicit stack, so that neither a deep tree
// nor a damaged one reaches the depth of the call stack.
#include "oxqel/internal/registry_walk.h"

#include <unordered_set>
#include <vector>

#include "oxqel/internal/registry_names.h"

namespace oxqel {
namespace {

// A key that is open but not yet visited. Whoever takes it off the stack must close it.
struct Pending {
    std::string path;
    RegKey key;
    size_t depth;  // names in path
};

RegStatus Damaged(RegistryStore& store, const std::string& what) {
    return {RegCode::kCorrupt,
            store.Location() + ": the configuration store is damaged (" + what + ")"};
}

std::string Shown(const std::string& path) { return path.empty() ? "the root" : "the key " + path; }

std::string Child(const std::string& path, const std::string& name) {
    // A child of the root gets no leading separator, since SplitKeyPath would refuse the empty
    // name before it.
    return path.empty() ? name : path + "\\" + name;
}

}  // namespace

RegStatus WalkKeys(RegistryStore& store, std::string_view path, const KeyVisitor& visit) {
    std::vector<std::string_view> parts;
    RegStatus s = SplitKeyPath(path, &parts);
    if (!s.ok()) return s;
    Pending start{{}, {}, parts.size()};
    // The path is rebuilt from its parts to lose a trailing separator: "A\B\" becomes "A\B", so
    // that Child does not produce a double one.
    for (std::string_view part : parts)
        start.path += (start.path.empty() ? "" : "\\") + std::string(part);
    s = store.OpenKey(start.path, RegAccess::kRead, &start.key);
    if (!s.ok()) return s;

    // Must read the id before the next line moves start away.
    std::unordered_set<int64_t> met{start.key.id};
    std::vector<Pending> stack{std::move(start)};
    std::vector<RegSubkey> subkeys;
    // Ends the walk: the keys still open are closed.
    auto end = [&](const Pending& current, const std::vector<RegSubkey>& opened, RegStatus status) {
        // The keys in opened must not be on the stack as well, or they would be closed twice.
        store.CloseKey(current.key);
        for (const Pending& p : stack) store.CloseKey(p.key);
        for (const RegSubkey& sub : opened) store.CloseKey(sub.key);
        return status;
    };
    while (!stack.empty()) {
        Pending current = std::move(stack.back());
        stack.pop_back();
        s = visit(current.path, current.key);
        if (s.ok()) s = store.OpenSubkeys(current.key, &subkeys);
        // Passes an empty list, not subkeys: after a failure that vector may still hold the
        // previous round's keys, which are on the stack or already closed.
        if (!s.ok()) return end(current, {}, s);
        // Equality is enough: SplitKeyPath limits the starting depth and each level adds one. A
        // key at the limit is still visited, but may have no subkeys.
        if (!subkeys.empty() && current.depth == kMaxKeyDepth) {
            return end(current, subkeys,
                       Damaged(store, Shown(current.path) + " has subkeys deeper than " +
                                          std::to_string(kMaxKeyDepth) + " levels"));
        }
        // The whole list is checked before anything is pushed or current is closed, so a failure
        // here closes each open key once.
        for (const RegSubkey& sub : subkeys) {
            if (!CheckKeyName(sub.name).ok()) {
                return end(current, subkeys,
                           Damaged(store, Shown(current.path) +
                                              " has a subkey whose name no key path can hold"));
            }
            // A repeated id means a cycle or a double entry; without this test a cycle would keep
            // the walk going for ever.
            if (!met.insert(sub.key.id).second) {
                return end(
                    current, subkeys,
                    Damaged(store, "the key " + Child(current.path, sub.name) +
                                       " is met twice: it is its own ancestor, or listed twice"));
            }
        }
        store.CloseKey(current.key);
        // Pushed last to first, so that they are taken in their listed order.
        for (auto sub = subkeys.rbegin(); sub != subkeys.rend(); ++sub) {
            // For subkeys A and B, B is pushed first and A is popped first, so everything below A
            // is visited before B.
            stack.push_back({Child(current.path, sub->name), sub->key, current.depth + 1});
        }
    }
    return RegStatus::Ok();
}

}  // namespace oxqel
