// A walk down the tree of keys, for exports and checks that read a whole tree. It costs one
// lookup and one listing per key, whatever the depth, and ends on any tree that a sound store
// cannot hold: a key met twice (keys that are their own ancestors), a key deeper than
// kMaxKeyDepth, a subkey whose name no key path can hold.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "oxqel/internal/registry_store.h"

namespace oxqel {

// Gets each key's path (as OpenKey takes it) and the key, open for reading; a failure it returns
// ends the walk with that failure.
using KeyVisitor = std::function<RegStatus(const std::string& path, const RegKey& key)>;

// Visits the key at path and every key below it, each parent before its subkeys, the subkeys of
// a key in the order ListSubkeys gives them. A tree a sound store cannot hold ends the walk with
// kCorrupt ("the configuration store is damaged (...)"), before anything below the damage is
// visited; other failures of the store end it unchanged.
RegStatus WalkKeys(RegistryStore& store, std::string_view path, const KeyVisitor& visit);

}  // namespace oxqel
