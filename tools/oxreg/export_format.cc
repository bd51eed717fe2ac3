// oxreg's export and import document.
#include "export_format.h"

#include <oxqel/byte_order.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "oxqel/internal/net_id_text.h"
#include "oxqel/internal/registry_names.h"
#include "oxqel/internal/registry_walk.h"
#include "value_text.h"

namespace oxqel::reg {
namespace {

using json = nlohmann::ordered_json;
using oxqel::RegCode;
using oxqel::RegStatus;
using oxqel::RegType;
using oxqel::RegValue;

// Translates between the keys of a store and the JSON export document, with KeyRecord lists as the
// form in between. On export, CollectKeys walks the store and ExportText renders the records. On
// import, ParseExportText checks the document, using ParseValue and ParseBinary for each value,
// and WriteKeys then stores the result. The two halves must agree on member names, type names and
// this version number: ExportText writes it and ParseExportText refuses any other, so raising it
// shuts out documents exported before.
constexpr int kFormatVersion = 1;

// Binary data from "data" (hex digit pairs) or "netId" (six dotted numbers), or both when they
// agree.
std::optional<std::string> ParseBinary(const json& item, const std::string& name,
                                       std::string* error) {
    std::optional<std::string> bytes, dotted;
    if (item.contains("data")) {
        // The type is tested first because get<std::string> throws on a JSON value that is not
        // text. An empty text is accepted and gives binary data of length zero, which differs from
        // nullopt.
        bytes = item["data"].is_string() ? ParseHex(item["data"].get<std::string>()) : std::nullopt;
        if (!bytes) {
            *error = "value \"" + name + "\": binary data is a text of hex digit pairs";
            return std::nullopt;
        }
    }
    if (item.contains("netId")) {
        const std::optional<RovNetId_> id =
            item["netId"].is_string() ? oxqel::ParseNetId(item["netId"].get<std::string>())
                                      : std::nullopt;
        // The length is passed explicitly because an octet may be 0, which would end a C string
        // early.
        if (id) dotted = std::string(reinterpret_cast<const char*>(id->octets), sizeof id->octets);
        if (!dotted) {
            *error = "value \"" + name + "\": a net id is six dotted numbers of 0 to 255";
            return std::nullopt;
        }
        // With both members present the bytes must match: "c0a8010a0101" decodes to 192, 168, 1,
        // 10, 1, 1 and so agrees with "192.168.1.10.1.1". Someone who edits one form by hand must
        // therefore edit or remove the other.
        if (bytes && *bytes != *dotted) {
            *error = "value \"" + name + "\": its \"data\" and its \"netId\" name different bytes";
            return std::nullopt;
        }
    }
    return bytes ? bytes : dotted;
}

bool ParseValue(const json& item, oxqel::RegNamedValue* out, std::string* error) {
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string() ||
        !item.contains("type") || !item["type"].is_string()) {
        *error = "a value needs \"name\", \"type\" and \"data\"";
        return false;
    }
    // Set before the remaining checks, so that their messages can name the value. On failure the
    // caller is left with a partly filled out.
    out->name = item["name"].get<std::string>();
    std::string type_name = item["type"].get<std::string>();
    auto type = TypeFromName(type_name);
    if (!type) {
        *error = "unknown type \"" + type_name + "\" of value \"" + out->name + "\"";
        return false;
    }
    // A stray "netId" beside a dword or string is refused, not ignored.
    if (item.contains("netId") && *type != RegType::kBinary) {
        *error = "value \"" + out->name + "\": only binary data is a net id";
        return false;
    }
    // Only binary data may come without "data", and then "netId" must stand in for it. The dword
    // and string branches rely on this, because operator[] on a const json needs a member that
    // exists.
    if (!item.contains("data") && !(*type == RegType::kBinary && item.contains("netId"))) {
        *error = "a value needs \"name\", \"type\" and \"data\"";
        return false;
    }
    if (*type == RegType::kDword) {
        const json& data = item["data"];
        // The parser keeps non-negative integers as unsigned, so -1, 1.5 and "1" all fail the
        // first test. Reading 64 bits lets 4294967296 fail the range test; as 32 bits it would
        // wrap to 0.
        if (!data.is_number_unsigned() || data.get<uint64_t>() > 0xFFFFFFFFu) {
            *error = "value \"" + out->name + "\": a dword is a number from 0 to 4294967295";
            return false;
        }
        out->value = RegValue::Dword(static_cast<uint32_t>(data.get<uint64_t>()));
    } else if (*type == RegType::kString) {
        const json& data = item["data"];
        if (!data.is_string()) {
            *error = "value \"" + out->name + "\": a string needs text";
            return false;
        }
        out->value = RegValue::String(data.get<std::string>());
    } else {
        std::optional<std::string> bytes = ParseBinary(item, out->name, error);
        if (!bytes) return false;
        out->value = RegValue::Binary(bytes->data(), bytes->size());
    }
    // The name and value rules are applied while parsing, so a breach is reported with its place
    // in the document before the store is written.
    RegStatus s = oxqel::CheckValueName(out->name);
    if (s.ok()) s = oxqel::CheckValue(out->value);
    if (!s.ok()) {
        *error = "value \"" + out->name + "\": " + s.ToString();
        return false;
    }
    return true;
}

}  // namespace

RegStatus CollectKeys(oxqel::RegistryStore& store, const std::string& path, bool include_secrets,
                      std::vector<KeyRecord>* keys, int* left_out) {
    return oxqel::WalkKeys(store, path, [&](const std::string& at, const oxqel::RegKey& key) {
        KeyRecord record{at, {}};
        std::vector<oxqel::RegNamedValue> values;
        RegStatus s = store.ListValues(key, &values);
        if (!s.ok()) return s;
        for (auto& v : values) {
            if (!include_secrets && IsSecretValue(v.name)) {
                // The counter is added to and not reset, so the caller must start it at 0. The
                // key's record is still kept when all its values are left out, except for the
                // root.
                ++*left_out;
                continue;
            }
            record.values.push_back(std::move(v));
        }
        // The root has no record of its own unless it holds values.
        if (!at.empty() || !record.values.empty()) keys->push_back(std::move(record));
        return RegStatus::Ok();
    });
}

std::string ExportText(const std::vector<KeyRecord>& keys) {
    // ordered_json keeps the order of insertion, so "format" and "version" stand ahead of the keys
    // in the printed text.
    json doc = {{"format", "oxreg"}, {"version", kFormatVersion}, {"keys", json::array()}};
    for (const KeyRecord& record : keys) {
        json values = json::array();
        for (const auto& v : record.values) {
            json data;
            // A dword becomes a JSON number, because ParseValue refuses one given as text. The
            // stored bytes 01 00 00 00 load as 1.
            if (v.value.type == RegType::kDword)
                data = oxqel::le::Load32(v.value.data.data());
            else
                data = DataText(v.value);
            json item = {{"name", v.name}, {"type", TypeName(v.value.type)}, {"data", data}};
            // Six bytes are a net id: shown dotted beside the bytes, which stay for older readers.
            if (IsNetIdValue(v.value))
                item["netId"] =
                    oxqel::NetIdText(reinterpret_cast<const uint8_t*>(v.value.data.data()));
            values.push_back(std::move(item));
        }
        doc["keys"].push_back({{"key", record.path}, {"values", values}});
    }
    // Text that is not UTF-8 (only a hand-edited store holds any) is replaced, not refused.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool ParseExportText(std::string_view text, std::vector<KeyRecord>* keys, std::string* error) {
    // The last argument turns exceptions off: a syntax error gives a discarded value, which is
    // tested next.
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) {
        *error = "not a JSON document";
        return false;
    }
    // Compared as JSON, so a "format" of another type is a mismatch, not an exception.
    if (!doc.is_object() || !doc.contains("format") || doc["format"] != "oxreg" ||
        !doc.contains("keys") || !doc["keys"].is_array()) {
        *error = "not an oxreg export (needs \"format\": \"oxreg\" and a \"keys\" list)";
        return false;
    }
    if (!doc.contains("version") || doc["version"] != kFormatVersion) {
        *error = "unsupported export version";
        return false;
    }
    // Records are added as they pass, so after a failure further down the list holds the keys
    // before the bad one. Callers must not use it when the result is false.
    keys->clear();
    for (size_t i = 0; i < doc["keys"].size(); ++i) {
        const json& item = doc["keys"][i];
        std::string where = "key #" + std::to_string(i + 1);
        if (!item.is_object() || !item.contains("key") || !item["key"].is_string()) {
            *error = where + ": needs a \"key\" text";
            return false;
        }
        KeyRecord record{item["key"].get<std::string>(), {}};
        std::vector<std::string_view> parts;
        // The path is split only for the status; parts is not used afterwards. Its views may point
        // into record.path, which is moved from below.
        RegStatus s = oxqel::SplitKeyPath(record.path, &parts);
        if (!s.ok()) {
            *error = where + ": " + s.ToString();
            return false;
        }
        // A key without "values" is accepted and is later created with no values.
        if (item.contains("values")) {
            if (!item["values"].is_array()) {
                *error = where + ": \"values\" is a list";
                return false;
            }
            for (const json& v : item["values"]) {
                oxqel::RegNamedValue value;
                if (!ParseValue(v, &value, error)) {
                    *error = where + " (" + record.path + "): " + *error;
                    return false;
                }
                record.values.push_back(std::move(value));
            }
        }
        keys->push_back(std::move(record));
    }
    return true;
}

// Stops at the first failure; keys and values written before it stay in the store. The path and
// value name are put before the status text, since one import can touch many keys.
RegStatus WriteKeys(oxqel::RegistryStore& store, const std::vector<KeyRecord>& keys) {
    for (const KeyRecord& record : keys) {
        oxqel::RegKey key;
        RegStatus s = store.CreateKey(record.path, &key);
        if (!s.ok()) return {s.code(), record.path + ": " + s.ToString()};
        for (const auto& v : record.values) {
            s = store.SetValue(key, v.name, v.value);
            if (!s.ok()) {
                store.CloseKey(key);
                return {s.code(), record.path + ": " + v.name + ": " + s.ToString()};
            }
        }
        store.CloseKey(key);
    }
    return RegStatus::Ok();
}

}  // namespace oxqel::reg
