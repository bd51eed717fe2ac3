// The routes to other nodes and the link settings, as the configuration store holds them:
//   Software\Vandrel\Orlix3\System\Router           Listen, ListenTls (address[:port] strings),
//                                                   TlsCertificate, TlsKey, TlsCa (file names)
//   Software\Vandrel\Orlix3\System\Router\Routes\N  one key per route N: NetId (6 bytes),
//                                                   Host (string "host[:port]"), Tls (dword 0/1)
// Plain text forms for the command line and the store: "host", "host:port", "[v6 address]" and
// "[v6 address]:port".
#pragma once

#include <oxqel/transport.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "oxqel/internal/registry_store.h"

namespace oxqel::link {

inline constexpr const char* kRouterKey = "Software\\Vandrel\\Orlix3\\System\\Router";
inline constexpr const char* kRoutesKey = "Software\\Vandrel\\Orlix3\\System\\Router\\Routes";
inline constexpr size_t kMaxRouteName = 31;
inline constexpr size_t kMaxHostText = 255;
inline constexpr size_t kMaxHostName = 240;  // so that host:port with brackets fits kMaxHostText

struct Route {
    std::string name;
    RovNetId_ netId{};
    std::string host;  // a name or an address, without brackets
    uint16_t port = 0;
    bool tls = false;

    bool operator==(const Route& other) const {
        return name == other.name && netId == other.netId && host == other.host &&
               port == other.port && tls == other.tls;
    }
};

struct LinkSettings {
    std::string listen;                // address[:port] for plain links; empty: not listening
    std::string listenTls;             // address[:port] for TLS links; empty: not listening
    std::string certificate, key, ca;  // files of this node's TLS identity and trusted CA
};

// Splits "host[:port]"; the port is defaultPort when not given. False for an empty host, a
// port that is not a number from 1 to 65535 (0 too with anyPort: a listener's free port), an
// unclosed bracket, a host with brackets or blanks in it or longer than kMaxHostName, or text
// past kMaxHostText.
bool ParseHostPort(std::string_view text, uint16_t defaultPort, std::string* host, uint16_t* port,
                   bool anyPort = false);
// "host:port", with brackets around an IPv6 address.
std::string HostPortText(const std::string& host, uint16_t port);
// A route's net id: six dotted decimal numbers from 0 to 255, nothing else (ParseNetId), and a
// valid id (octets 4 and 5 not 0); false otherwise.
bool ParseRouteNetId(std::string_view text, RovNetId_* id);
// 1 to 31 letters, digits, '-', '_' or '.'.
bool ValidRouteName(std::string_view name);

// The routes stored. A route that cannot be used (a net id that is not 6 bytes or not valid, a
// host that does not parse, a net id that another route or this node has) is left out, and
// *problems says why, naming it. A store without the key has no routes.
RegStatus LoadRoutes(RegistryStore& store, const RovNetId_& ownNetId, std::vector<Route>* routes,
                     std::vector<std::string>* problems);
RegStatus LoadLinkSettings(RegistryStore& store, LinkSettings* settings);
// Writes a route (replacing one of the same name) or deletes one (kNotFound when none).
RegStatus StoreRoute(RegistryStore& store, const Route& route);
RegStatus DeleteRoute(RegistryStore& store, std::string_view name);

}  // namespace oxqel::link
