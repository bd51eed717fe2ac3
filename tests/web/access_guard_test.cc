/*
 * Checks how AccessGuard judges a request, and how listen addresses are parsed. The guard receives
 * its optional token and extra host names once, at construction, and then answers separate
 * questions about the host, the credentials and the origin. Request builds a plain HTTP request as
 * if it had arrived on port 8351, and each test changes only the fields its question depends on.
 */
#include "access_guard.h"

#include <gtest/gtest.h>

#include "listen_address.h"

namespace oxqel::web {
namespace {

// The loopback argument sets the address and the flag together so that they agree. Credentials and
// origin keep their defaults, which the tests treat as absent.
HttpRequest Request(const std::string& host, bool loopback = true) {
    HttpRequest r;
    r.host = host;
    r.localAddress = loopback ? "127.0.0.1" : "10.1.2.3";
    r.localPort = 8351;
    r.localIsLoopback = loopback;
    return r;
}

TEST(AccessGuard, HostIsTheAddressConnectedToOrAConfiguredName) {
    const AccessGuard guard(std::nullopt, {"Panel.Example"});
    struct Case {
        const char* host;
        bool loopback;
        bool allowed;
    };
    // The port must equal the one connected to, and it may not be left out here. "localhost"
    // counts only on a loopback connection, and "[::1]" fails because the connection came in on
    // 127.0.0.1. Letter case is ignored, but a trailing space or dot is not.
    const Case cases[] = {
        {"127.0.0.1:8351", true, true},     {"localhost:8351", true, true},
        {"LOCALHOST:8351", true, true},     {"panel.example:8351", true, true},
        {"10.1.2.3:8351", false, true},     {"localhost:8351", false, false},
        {"evil.example:8351", true, false}, {"127.0.0.1:8352", true, false},
        {"127.0.0.1", true, false},         {"", true, false},
        {"127.0.0.1:8351 ", true, false},   {"127.0.0.1:08351x", true, false},
        {"[::1]:8351", true, false},        {"panel.example.:8351", true, false},
        {"a b:8351", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(guard.HostAllowed(Request(c.host, c.loopback)), c.allowed) << c.host;
}

TEST(AccessGuard, HostOfAnIpv6ListenerAndTheDefaultPort) {
    const AccessGuard guard(std::nullopt, {});
    HttpRequest r = Request("[::1]:8351");
    r.localAddress = "::1";
    EXPECT_TRUE(guard.HostAllowed(r));
    // 443 is the default port for HTTPS, so the Host header may omit it once secure is set.
    r.localPort = 443;
    r.secure = true;
    r.host = "[::1]";
    EXPECT_TRUE(guard.HostAllowed(r));
}

TEST(AccessGuard, TokenAsBearerOrAsTheCookieItSet) {
    const AccessGuard guard(std::string("t0ken"), {});
    HttpRequest r = Request("127.0.0.1:8351");
    EXPECT_FALSE(guard.Authorized(r));
    // The scheme name ignores case, and spaces around the token are dropped.
    for (const char* header : {"Bearer t0ken", "bearer t0ken", "Bearer  t0ken "}) {
        r.authorization = header;
        EXPECT_TRUE(guard.Authorized(r)) << header;
    }
    for (const char* header : {"Bearer t0ke", "Bearer t0ken2", "t0ken", "Basic t0ken", "Bearer"}) {
        r.authorization = header;
        EXPECT_FALSE(guard.Authorized(r)) << header;
    }
    // Cleared so that the cookie alone decides from here on.
    r.authorization.clear();
    const std::string cookie = guard.LoginCookie(false);
    EXPECT_EQ(cookie.find("t0ken"), std::string::npos);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(cookie.find("Secure"), std::string::npos);
    EXPECT_NE(guard.LoginCookie(true).find("; Secure"), std::string::npos);
    // Keeps only the name=value part, which is what a browser sends back; the attributes after the
    // first semicolon stay behind.
    const std::string value = cookie.substr(0, cookie.find(';'));
    r.cookie = "other=1; " + value + "; more=2";
    EXPECT_TRUE(guard.Authorized(r));
    r.cookie = value + "0";
    EXPECT_FALSE(guard.Authorized(r));
    EXPECT_TRUE(guard.TokenMatches("t0ken"));
    EXPECT_FALSE(guard.TokenMatches(""));
}

TEST(AccessGuard, WithoutATokenEveryRequestIsAuthorized) {
    const AccessGuard guard(std::nullopt, {});
    EXPECT_TRUE(guard.Authorized(Request("127.0.0.1:8351")));
    // With no token configured every request passes, yet no text counts as a matching token.
    EXPECT_FALSE(guard.TokenMatches("anything"));
}

TEST(AccessGuard, OriginIsThePagesOwnOrNone) {
    const AccessGuard guard(std::nullopt, {});
    HttpRequest r = Request("127.0.0.1:8351");
    EXPECT_TRUE(guard.OriginAllowed(r));
    r.origin = "http://127.0.0.1:8351";
    EXPECT_TRUE(guard.OriginAllowed(r));
    // These differ from the page's own origin in host, scheme or port. "null" is what browsers
    // send for an opaque origin.
    for (const char* origin :
         {"http://evil.example", "null", "https://127.0.0.1:8351", "http://127.0.0.1:8352"}) {
        r.origin = origin;
        EXPECT_FALSE(guard.OriginAllowed(r)) << origin;
    }
}

TEST(ListenAddress, Forms) {
    EXPECT_EQ(ParseListenAddress("127.0.0.1")->port, kDefaultPort);
    // Port 0 is kept as given and not replaced by the default.
    EXPECT_EQ(ParseListenAddress("0.0.0.0:0")->port, 0);
    EXPECT_EQ(ParseListenAddress("localhost:9000")->address, "127.0.0.1");
    EXPECT_EQ(ParseListenAddress("[::1]:9000")->address, "::1");
    // Host names other than localhost are refused, IPv6 needs its brackets, and 65536 is one above
    // the highest port.
    for (const char* bad : {"", "host.example", "127.0.0.1:", "127.0.0.1:65536", "::1", "[::1",
                            "1.2.3.4:x", "[::1]x"}) {
        EXPECT_FALSE(ParseListenAddress(bad)) << bad;
    }
}

}  // namespace
}  // namespace oxqel::web
