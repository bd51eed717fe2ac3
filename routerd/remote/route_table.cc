#include "route_table.h"

#include <charconv>
#include <cstring>

#include "link_wire.h"
#include "oxqel/internal/net_id_text.h"

namespace oxqel::link {

namespace {

bool ParsePort(std::string_view text, bool anyPort, uint16_t* port) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || (value == 0 && !anyPort) ||
        value > 65535) {
        return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

std::string RouteKey(std::string_view name) {
    return std::string(kRoutesKey) + "\\" + std::string(name);
}

// A string value, "" when missing; another failure is returned.
RegStatus ReadString(RegistryStore& store, const RegKey& key, const char* name, std::string* text) {
    RegValue value;
    RegStatus s = store.GetValue(key, name, &value);
    if (s.code() == RegCode::kNotFound) {
        text->clear();
        return RegStatus::Ok();
    }
    if (!s.ok()) return s;
    if (value.type != RegType::kString)
        return {RegCode::kInvalidArgument, std::string(name) + " is not a string"};
    *text = value.data;
    return RegStatus::Ok();
}

// Reads the values of a route's key into *route; "" when they make a route, else why not.
std::string ReadRouteValues(RegistryStore& store, const RegKey& key, Route* route) {
    RegValue netId;
    RegStatus s = store.GetValue(key, "NetId", &netId);
    if (!s.ok()) return "NetId: " + s.ToString();
    if (netId.type != RegType::kBinary || netId.data.size() != 6)
        return "NetId is not 6 bytes of binary data";
    std::memcpy(route->netId.octets, netId.data.data(), 6);
    if (!route->netId.IsValid()) return "NetId is not a valid net id";
    std::string host;
    if (!(s = ReadString(store, key, "Host", &host)).ok()) return "Host: " + s.ToString();
    if (!ParseHostPort(host, kDefaultPort, &route->host, &route->port))
        return "Host \"" + host + "\" is not host[:port]";
    RegValue tls;
    s = store.GetValue(key, "Tls", &tls);
    if (s.code() == RegCode::kNotFound) return "";
    if (!s.ok() || tls.type != RegType::kDword || tls.data.size() != 4) return "Tls is not a dword";
    route->tls = tls.data != std::string(4, '\0');
    return "";
}

// One stored route, or why it cannot be used.
bool ReadRoute(RegistryStore& store, const std::string& name, Route* route, std::string* why) {
    route->name = name;
    if (!ValidRouteName(name))
        return *why = "its name is not 1 to 31 letters, digits, '-', '_' or '.'", false;
    RegKey key;
    const RegStatus s = store.OpenKey(RouteKey(name), RegAccess::kRead, &key);
    if (!s.ok()) return *why = s.ToString(), false;
    *why = ReadRouteValues(store, key, route);
    store.CloseKey(key);
    return why->empty();
}

}  // namespace

bool ParseHostPort(std::string_view text, uint16_t defaultPort, std::string* host, uint16_t* port,
                   bool anyPort) {
    if (text.empty() || text.size() > kMaxHostText) return false;
    std::string_view name = text, portText;
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        name = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            portText = rest.substr(1);
            if (portText.empty()) return false;
        }
    } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        if (text.find(':') != colon) {
            name = text;  // an IPv6 address without brackets and without a port
        } else {
            name = text.substr(0, colon);
            portText = text.substr(colon + 1);
            if (portText.empty()) return false;
        }
    }
    if (name.empty() || name.size() > kMaxHostName ||
        name.find_first_of("[] \t") != std::string_view::npos)
        return false;
    uint16_t value = defaultPort;
    if (!portText.empty() && !ParsePort(portText, anyPort, &value)) return false;
    *host = std::string(name);
    *port = value;
    return true;
}

std::string HostPortText(const std::string& host, uint16_t port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ParseRouteNetId(std::string_view text, RovNetId_* id) {
    const std::optional<RovNetId_> parsed = ParseNetId(text);
    if (!parsed || !parsed->IsValid()) return false;
    *id = *parsed;
    return true;
}

bool ValidRouteName(std::string_view name) {
    if (name.empty() || name.size() > kMaxRouteName) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

RegStatus LoadRoutes(RegistryStore& store, const RovNetId_& ownNetId, std::vector<Route>* routes,
                     std::vector<std::string>* problems) {
    routes->clear();
    problems->clear();
    RegKey key;
    RegStatus s = store.OpenKey(kRoutesKey, RegAccess::kRead, &key);
    if (s.code() == RegCode::kNotFound) return RegStatus::Ok();
    if (!s.ok()) return s;
    std::vector<std::string> names;
    s = store.ListSubkeys(key, &names);
    store.CloseKey(key);
    if (!s.ok()) return s;
    for (const std::string& name : names) {
        Route route;
        std::string why;
        if (!ReadRoute(store, name, &route, &why)) {
            problems->push_back("route " + name + " left out: " + why);
            continue;
        }
        if (route.netId == ownNetId) {
            problems->push_back("route " + name + " left out: its net id is this node's own");
            continue;
        }
        bool taken = false;
        for (const Route& other : *routes) taken = taken || other.netId == route.netId;
        if (taken) {
            problems->push_back("route " + name + " left out: another route has its net id");
            continue;
        }
        routes->push_back(std::move(route));
    }
    return RegStatus::Ok();
}

RegStatus LoadLinkSettings(RegistryStore& store, LinkSettings* settings) {
    *settings = {};
    RegKey key;
    RegStatus s = store.OpenKey(kRouterKey, RegAccess::kRead, &key);
    if (s.code() == RegCode::kNotFound) return RegStatus::Ok();
    if (!s.ok()) return s;
    const std::pair<const char*, std::string*> values[] = {
        {"Listen", &settings->listen},
        {"ListenTls", &settings->listenTls},
        {"TlsCertificate", &settings->certificate},
        {"TlsKey", &settings->key},
        {"TlsCa", &settings->ca},
    };
    for (const auto& [name, text] : values) {
        if (!(s = ReadString(store, key, name, text)).ok()) break;
    }
    store.CloseKey(key);
    return s;
}

RegStatus StoreRoute(RegistryStore& store, const Route& route) {
    RegKey key;
    RegStatus s = store.CreateKey(RouteKey(route.name), &key);
    if (!s.ok()) return s;
    if ((s = store.SetValue(key, "NetId", RegValue::Binary(route.netId.octets, 6))).ok() &&
        (s = store.SetValue(key, "Host", RegValue::String(HostPortText(route.host, route.port))))
            .ok()) {
        s = store.SetValue(key, "Tls", RegValue::Dword(route.tls ? 1 : 0));
    }
    if (s.ok()) s = store.Flush(key);
    store.CloseKey(key);
    return s;
}

RegStatus DeleteRoute(RegistryStore& store, std::string_view name) {
    return store.DeleteKey(RouteKey(name));
}

}  // namespace oxqel::link
