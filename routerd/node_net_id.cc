/*
 * Settles the net id the node runs under, from the value in the registry store. Loading reads it
 * under the system key, or under the older key when the first does not exist; if the key or the
 * value is missing, an id is chosen from an interface address and stored for the next start. Other
 * read failures give a chosen id that is not stored, and a value of the wrong type, size or form
 * gives a message but no id.
 */
#include "node_net_id.h"

#include <cstdio>
#include <cstring>

#include "os.h"
#include "oxqel/internal/registry_keys.h"

namespace oxqel::router {

namespace {

constexpr const char* kValueName = "RovNetId";

// A failed store operation as a text that names the store file.
std::string Problem(const RegistryStore& store, const RegStatus& status) {
    if (!status.message().empty()) return status.message();
    return store.Location() + ": " + status.ToString();
}

// What a stored value holds, shortened, as the user would recognise it.
std::string Describe(const RegValue& value) {
    char text[64];
    switch (value.type) {
        case RegType::kDword: {
            uint32_t v = 0;
            // Low byte first, so the bytes 01 02 00 00 give 0x00000201; with fewer than four bytes
            // the missing high ones count as 0.
            for (size_t i = 0; i < 4 && i < value.data.size(); ++i)
                v |= uint32_t{uint8_t(value.data[i])} << (8 * i);
            std::snprintf(text, sizeof text, "a dword (0x%08x)", v);
            return text;
        }
        case RegType::kString: {
            const bool cut = value.data.size() > 40;
            return "a string (\"" + value.data.substr(0, 40) + (cut ? "...\")" : "\")");
        }
        case RegType::kBinary:
            break;
    }
    std::string hex;
    // At most 16 bytes are shown: c0 a8 01 becomes "3 bytes of binary data (c0 a8 01)", and an
    // empty value gets no parentheses.
    for (size_t i = 0; i < value.data.size() && i < 16; ++i) {
        std::snprintf(text, sizeof text, "%s%02x", i ? " " : "", uint8_t(value.data[i]));
        hex += text;
    }
    if (value.data.size() > 16) hex += " ...";
    std::snprintf(text, sizeof text, "%zu bytes of binary data", value.data.size());
    return std::string(text) + (hex.empty() ? "" : " (" + hex + ")");
}

std::string SetHint() {
    return std::string("; set a net id with: oxreg set '") + kSystemKey + "' " + kValueName +
           " --netid A.B.C.D.E.F";
}

NodeNetId ChooseAndStore(RegistryStore& store) {
    NodeNetId result;
    // Chosen before the store is touched, so the caller has an id even when storing it fails.
    result.id = ChooseNodeNetId();
    RegKey key;
    RegStatus s = store.CreateKey(kSystemKey, &key);
    if (s.ok()) {
        s = store.SetValue(key, kValueName,
                           RegValue::Binary(result.id.octets, sizeof result.id.octets));
        store.CloseKey(key);
    }
    if (!s.ok()) {
        result.outcome = NodeNetId::Outcome::kStoreFailed;
        result.message =
            "cannot store the net id " + NetIdText(result.id) + ": " + Problem(store, s);
        return result;
    }
    result.outcome = NodeNetId::Outcome::kChosen;
    result.message = "no " + std::string(kValueName) + " was stored: took " + NetIdText(result.id) +
                     " and stored it in " + store.Location();
    return result;
}

}  // namespace

RovNetId_ ChooseNodeNetId() {
    uint8_t address[4];
    if (os::FirstInterfaceAddress(address))
        return {{address[0], address[1], address[2], address[3], 1, 1}};
    return {{127, 0, 0, 1, 1, 1}};
}

NodeNetId LoadNodeNetId(RegistryStore& store) {
    const char* keyName = kSystemKey;
    RegKey key;
    RegStatus s = store.OpenKey(keyName, RegAccess::kRead, &key);
    // Only a missing key leads to the older one: a first key that exists without the value does
    // not, and other failures keep their status for the check below.
    if (s.code() == RegCode::kNotFound) {
        keyName = kOlderSystemKey;
        s = store.OpenKey(keyName, RegAccess::kRead, &key);
    }
    RegValue value;
    if (s.ok()) {
        s = store.GetValue(key, kValueName, &value);
        store.CloseKey(key);
    }
    // Both keys missing and an opened key without the value end here alike; the new value goes
    // under the system key even when the older one was opened.
    if (s.code() == RegCode::kNotFound) return ChooseAndStore(store);

    NodeNetId result;
    if (!s.ok()) {  // a value that may be there is never written over
        result.outcome = NodeNetId::Outcome::kStoreFailed;
        result.id = ChooseNodeNetId();
        result.message = "cannot read the net id: " + Problem(store, s);
        return result;
    }
    const std::string where =
        std::string(kValueName) + " in " + store.Location() + " (" + keyName + ")";
    // The outcome stays at its initial kUnusable on a mismatch. The size check also keeps the copy
    // below within the data.
    if (value.type != RegType::kBinary || value.data.size() != sizeof result.id.octets) {
        result.message = where + " is " + Describe(value) +
                         ", not a net id of 6 bytes of binary data" + SetHint();
        return result;
    }
    RovNetId_ id;
    std::memcpy(id.octets, value.data.data(), sizeof id.octets);
    if (!id.IsValid()) {
        result.message = where + " is " + NetIdText(id) +
                         ", which is not a valid net id: its last two numbers must not be 0" +
                         SetHint();
        return result;
    }
    result.outcome = NodeNetId::Outcome::kStored;
    result.id = id;
    return result;
}

}  // namespace oxqel::router
