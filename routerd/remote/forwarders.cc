/*
 * Reads the Forwarders setting in two steps that share no state: LoadForwardersText fetches the
 * raw string from the store, and ParseForwarders expands such a string into single port numbers. A
 * missing key or value is success with empty text, which parses to no ports.
 */
#include "forwarders.h"

#include <charconv>

#include "route_table.h"

namespace oxqel::link {

namespace {

// The whole word has to be digits: "85x" stops from_chars early, and an empty word is an error.
bool ParsePort(std::string_view word, uint16_t* port) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || value == 0 || value > 65535)
        return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

bool ParseForwarders(std::string_view text, std::vector<uint16_t>* ports, std::string* why) {
    ports->clear();
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(", \t", at);
        if (start == std::string_view::npos) break;
        size_t end = text.find_first_of(", \t", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(start, end - start);
        at = end;
        const size_t dash = word.find('-');
        uint16_t low = 0, high = 0;
        // The first dash splits the word, so "1-2-3" fails on "2-3". Blanks separate words, so "10
        // - 20" fails on the lone dash.
        const bool ok = dash == std::string_view::npos
                            ? ParsePort(word, &low) && (high = low, true)
                            : ParsePort(word.substr(0, dash), &low) &&
                                  ParsePort(word.substr(dash + 1), &high) && low <= high;
        if (!ok) {
            // One bad word voids the whole list; the ports before it are not kept.
            ports->clear();
            *why = "Forwarders: \"" + std::string(word) +
                   "\" is not a port from 1 to 65535 or a range low-high";
            return false;
        }
        // The counter is wider than a port because a uint16_t would wrap from 65535 to 0 and the
        // loop would not end. Ports named twice are stored twice.
        for (uint32_t port = low; port <= high; ++port)
            ports->push_back(static_cast<uint16_t>(port));
    }
    return true;
}

bool LoadForwardersText(RegistryStore& store, std::string* text, std::string* why) {
    text->clear();
    RegKey key;
    RegStatus s = store.OpenKey(kRouterKey, RegAccess::kRead, &key);
    if (s.code() == RegCode::kNotFound) return true;
    if (!s.ok()) return *why = "cannot read Forwarders: " + s.ToString(), false;
    RegValue value;
    s = store.GetValue(key, "Forwarders", &value);
    // Closed before the result is looked at, so every way out below leaves no key open.
    store.CloseKey(key);
    if (s.code() == RegCode::kNotFound) return true;
    if (!s.ok()) return *why = "cannot read Forwarders: " + s.ToString(), false;
    if (value.type != RegType::kString) return *why = "Forwarders is not a string", false;
    *text = value.data;
    return true;
}

}  // namespace oxqel::link
