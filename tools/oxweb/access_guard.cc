/*
 * Decides from a request's headers and the facts of its connection whether it may pass: the host
 * must fit where the connection arrived, a secret must be shown, and the origin must match. These
 * checks do not call each other and give a plain yes or no, so the caller has to combine them. The
 * constructor derives the shared state once, namely digests of the token and of a cookie value
 * made from it; requests are then hashed and compared against those.
 */
#include "access_guard.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace oxqel::web {

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// prefix must already be lower case, since only s is folded.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == prefix;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The value of one cookie of a Cookie header, or nullopt.
std::optional<std::string_view> CookieValue(std::string_view header, std::string_view name) {
    // The first pair with the name decides, and parts without '=' are skipped. The result is a
    // view into header and lives no longer than its text.
    while (!header.empty()) {
        const size_t semi = header.find(';');
        const std::string_view part = Trim(header.substr(0, semi));
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        const size_t eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<HostPort> ParseHostHeader(std::string_view text) {
    HostPort out;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        out.host = Lower(text.substr(1, close - 1));
        rest = text.substr(close + 1);
    } else {
        // rest keeps its colon so that both forms share the port check: "[::1]:8351" leaves "::1"
        // and ":8351". A bare "::1" leaves an empty host and fails.
        const size_t colon = text.find(':');
        out.host = Lower(text.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (out.host.empty()) return std::nullopt;
    for (char c : out.host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' &&
            c != '_') {
            return std::nullopt;
        }
    }
    if (rest.empty()) return out;
    // A colon and one to five digits, so port stays at most 99999 and cannot overflow before the
    // range test; ":70000" passes here and fails there.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
    uint32_t port = 0;
    for (char c : rest.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) return std::nullopt;
    out.port = static_cast<uint16_t>(port);
    return out;
}

AccessGuard::AccessGuard(std::optional<std::string> token, std::vector<std::string> hostNames) {
    for (const std::string& name : hostNames) hostNames_.push_back(Lower(name));
    // Without a token hasToken_ stays false: Authorized then passes every request and TokenMatches
    // none.
    if (!token) return;
    hasToken_ = true;
    token_ = Hash(*token);
    // The cookie carries a digest of the token, not the token: what a browser keeps is of use
    // to this server alone.
    const Digest derived = Hash("oxweb page session\n" + *token);
    for (uint8_t b : derived) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        cookie_ += hex;
    }
    cookieDigest_ = Hash(cookie_);
}

AccessGuard::Digest AccessGuard::Hash(std::string_view text) {
    Digest digest{};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return digest;
}

bool AccessGuard::SameDigest(const Digest& a, const Digest& b) {
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool AccessGuard::HostAllowed(const HttpRequest& request) const {
    const std::optional<HostPort> host = ParseHostHeader(request.host);
    if (!host) return false;
    // A Host without a port means the scheme's default, so "box" on a plain connection to port
    // 8351 counts as 80 and fails.
    const uint16_t port = host->port ? *host->port : (request.secure ? 443 : 80);
    if (port != request.localPort) return false;
    if (host->host == Lower(request.localAddress)) return true;
    if (request.localIsLoopback && host->host == "localhost") return true;
    return std::find(hostNames_.begin(), hostNames_.end(), host->host) != hostNames_.end();
}

bool AccessGuard::TokenMatches(std::string_view candidate) const {
    // Hashing first gives both sides 32 bytes, whatever length the candidate has.
    return hasToken_ && SameDigest(Hash(candidate), token_);
}

bool AccessGuard::Authorized(const HttpRequest& request) const {
    if (!hasToken_) return true;
    const std::string_view auth = Trim(request.authorization);
    // A wrong bearer token is not final; the cookie is still tried.
    if (StartsWithNoCase(auth, "bearer ") && TokenMatches(Trim(auth.substr(7)))) return true;
    const std::optional<std::string_view> cookie = CookieValue(request.cookie, kCookieName);
    return cookie && SameDigest(Hash(*cookie), cookieDigest_);
}

bool AccessGuard::OriginAllowed(const HttpRequest& request) const {
    if (request.origin.empty()) return true;
    // The page's origin is rebuilt from Host, so the answer means something only once HostAllowed
    // has accepted that Host. An Origin of "null" does not match.
    const std::string own =
        std::string(request.secure ? "https://" : "http://") + Lower(request.host);
    return Lower(request.origin) == own;
}

std::string AccessGuard::LoginCookie(bool secure) const {
    return std::string(kCookieName) + "=" + cookie_ + "; Path=/; HttpOnly; SameSite=Strict" +
           (secure ? "; Secure" : "");
}

}  // namespace oxqel::web
