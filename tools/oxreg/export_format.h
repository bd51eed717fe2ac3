// The text form of oxreg export and import: one JSON document listing every key with its
// values, parents before their subkeys; six-byte binary data (a net id) also in its dotted form,
// which import takes instead of or beside the hex bytes:
//   {"format": "oxreg", "version": 1, "keys": [
//     {"key": "Software\\Vandrel\\Orlix3", "values": [
//       {"name": "CurrentVersion", "type": "string", "data": "3.1"},
//       {"name": "AutoInit", "type": "dword", "data": 1},
//       {"name": "TargetRovNetId", "type": "binary", "data": "c0a8010a0101", "netId":
//       "192.168.1.10.1.1"}]}]}
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "oxqel/internal/registry_store.h"

namespace oxqel::reg {

struct KeyRecord {
    std::string path;
    std::vector<oxqel::RegNamedValue> values;
};

// Reads the key and all its subkeys (WalkKeys: kCorrupt for a damaged tree). Values that hold
// credentials are left out unless include_secrets; *left_out counts them.
oxqel::RegStatus CollectKeys(oxqel::RegistryStore& store, const std::string& path,
                             bool include_secrets, std::vector<KeyRecord>* keys, int* left_out);

std::string ExportText(const std::vector<KeyRecord>& keys);

// Parses and checks a whole document; on failure *error says what is wrong and where.
bool ParseExportText(std::string_view text, std::vector<KeyRecord>* keys, std::string* error);

// Creates every key and writes its values; existing values of other names stay.
oxqel::RegStatus WriteKeys(oxqel::RegistryStore& store, const std::vector<KeyRecord>& keys);

}  // namespace oxqel::reg
