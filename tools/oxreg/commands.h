// The commands of oxreg, on a given store; each returns the process exit code (0 success,
// 1 failure) and prints results to out and problems to err.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "oxqel/internal/registry_store.h"

namespace oxqel::reg {

struct Streams {
    std::ostream& out;
    std::ostream& err;
};

// Without a value name: every value of the key (credentials hidden). With one: its data only;
// net ids dotted when asked.
int Get(oxqel::RegistryStore& store, const std::string& key,
        const std::optional<std::string>& value, bool as_netid, Streams io);
// Creates the key when missing and writes the value.
int Set(oxqel::RegistryStore& store, const std::string& key, const std::string& name,
        const oxqel::RegValue& value, Streams io);
int List(oxqel::RegistryStore& store, const std::string& key, Streams io);
// Deletes the value, or the key when it has no subkeys.
int Delete(oxqel::RegistryStore& store, const std::string& key,
           const std::optional<std::string>& value, Streams io);
int Export(oxqel::RegistryStore& store, const std::string& key, bool include_secrets,
           const std::string& output, Streams io);
int Import(oxqel::RegistryStore& store, const std::string& file, Streams io);

}  // namespace oxqel::reg
