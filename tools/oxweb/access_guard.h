// Who may ask what: the Host a request names (against DNS rebinding), the bearer token or the
// page's cookie, and the Origin of a request that changes something. The token is kept only as
// its digest and compared in constant time; it is never logged or sent back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_types.h"

namespace oxqel::web {

class AccessGuard {
public:
    // token: none for a server open to whoever reaches it. hostNames: the names (and addresses)
    // a Host header may carry beside the address the connection came to.
    AccessGuard(std::optional<std::string> token, std::vector<std::string> hostNames);

    bool NeedsToken() const { return hasToken_; }
    // Host names the listening address or a configured name, with the port connected to.
    bool HostAllowed(const HttpRequest& request) const;
    // A bearer token in Authorization, or the cookie Login gave; true without a token.
    bool Authorized(const HttpRequest& request) const;
    // A request without Origin (not from a browser), or from the page's own origin.
    bool OriginAllowed(const HttpRequest& request) const;
    // Whether a token given to log in is the token.
    bool TokenMatches(std::string_view candidate) const;
    // The Set-Cookie value that lets the page in from now on.
    std::string LoginCookie(bool secure) const;

    static constexpr const char* kCookieName = "oxweb_session";

private:
    using Digest = std::array<uint8_t, 32>;
    static Digest Hash(std::string_view text);
    static bool SameDigest(const Digest& a, const Digest& b);

    bool hasToken_ = false;
    Digest token_{};
    std::string cookie_;  // the cookie's value, derived from the token
    Digest cookieDigest_{};
    std::vector<std::string> hostNames_;  // lower case
};

// "host:port", "[v6]:port", "host": the host in lower case (an IPv6 address without its
// brackets) and the port; nullopt when it does not parse.
struct HostPort {
    std::string host;
    std::optional<uint16_t> port;
};
std::optional<HostPort> ParseHostHeader(std::string_view text);

}  // namespace oxqel::web
