// TLS links: mutual TLS 1.3 with certificates made by the openssl command line; a good pair, a
// certificate from another CA, an expired one, one for another node, a plain dialler at a TLS
// listener and a TLS dialler at a plain one.
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>

#include "link_fixture.h"
#include "sync/test_device_protocol.h"

namespace oxqel::link::test {
namespace {

namespace dev = oxqel::test::device;

class LinkTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp.Path().empty());
        ASSERT_TRUE(certs.MakeCa("ca"));
        ASSERT_TRUE(certs.MakeCa("other-ca"));
        ASSERT_TRUE(certs.MakeNode("a", "ca", "10.0.0.1.1.1"));
        ASSERT_TRUE(certs.MakeNode("b", "ca", "10.0.0.2.1.1"));
        ASSERT_TRUE(certs.MakeNode("b-by-hostname", "ca", "localhost"));
        ASSERT_TRUE(certs.MakeNode("b-other-ca", "other-ca", "10.0.0.2.1.1"));
        ASSERT_TRUE(certs.MakeNode("b-expired", "ca", "10.0.0.2.1.1", -1));
        ASSERT_TRUE(certs.MakeNode("b-other-node", "ca", "10.0.0.9.1.1"));
    }

    oxqel::test::TempFolder temp;
    Certificates certs{temp.Path()};
};

TEST_F(LinkTlsTest, GoodCertificatesLinkAndCarryCalls) {
    for (const char* bCert : {"b", "b-by-hostname"}) {
        SCOPED_TRACE(bCert);
        const std::string folder = temp.Path() + "/" + bCert;
        Node a{folder, "a", kA}, b{folder, "b", kB};
        certs.Give(a, "a", "ca");
        certs.Give(b, bCert, "ca");
        ASSERT_TRUE(a.Start({}, Node::Listen::kTls));
        ASSERT_TRUE(b.Start({}, Node::Listen::kTls));
        ASSERT_TRUE(a.AddRoute("b", kB, b.Port(), true, "localhost"));
        ASSERT_TRUE(b.AddRoute(a, true));
        ASSERT_TRUE(a.LinkUp("b"));
        ASSERT_TRUE(b.LinkUp("a"));
        Device device;
        ASSERT_TRUE(device.Start(b));
        a.Use();
        CQelSync client;
        ASSERT_EQ(client.QelSyncSetTimeout(static_cast<int32_t>(kGenerousMs)), 0);
        uint8_t bytes[4] = {1, 2, 3, 4}, back[4] = {};
        RovAddr_ target = device.Addr();
        ASSERT_EQ(client.QelSyncWriteReq(target, dev::kIgMemory, 8, 4, bytes), 0);
        ASSERT_EQ(client.QelSyncReadReq(target, dev::kIgMemory, 8, 4, back), 0);
        EXPECT_EQ(le::Load32(back), le::Load32(bytes));
        EXPECT_TRUE(a.Route("b").tls);
    }
}

TEST_F(LinkTlsTest, CertificatesThatDoNotHoldAreRefused) {
    struct Case {
        const char* bCert;
        const char* problemAtA;  // what a's route says once b has been refused
    };
    const Case cases[] = {
        {"b-other-ca", "certificate: unable to get local issuer certificate"},
        {"b-expired", "certificate: certificate has expired"},
        {"b-other-node", "certificate names neither net id 10.0.0.2.1.1 nor host 127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bCert);
        const std::string folder = temp.Path() + "/" + c.bCert;
        Node a{folder, "a", kA}, b{folder, "b", kB};
        certs.Give(a, "a", "ca");
        certs.Give(b, c.bCert, "ca");
        ASSERT_TRUE(a.Start({}, Node::Listen::kNone));
        ASSERT_TRUE(b.Start({}, Node::Listen::kTls));
        ASSERT_TRUE(b.AddRoute("a", kA, 1, true));  // a does not listen
        ASSERT_TRUE(a.AddRoute(b, true));
        ASSERT_TRUE(WaitUntil([&] {
            return a.Route("b").problem.find(c.problemAtA) != std::string::npos;
        })) << a.Route("b").problem;
        EXPECT_NE(a.Route("b").state, LinkState::kUp);
        a.Use();
        CQelSync client;
        uint8_t bytes[4];
        RovAddr_ target(kB, 30000);
        EXPECT_EQ(client.QelSyncReadReq(target, dev::kIgMemory, 0, 4, bytes),
                  static_cast<int32_t>(kRovErrNoLinkToNode));
    }
}

// Each side names the likely cause, not only a reset: the listener that the dialler speaks
// without TLS, the dialler that its listener closed before its hello.
TEST_F(LinkTlsTest, PlainDiallerAtATlsListenerIsRefusedAndToldWhy) {
    Node a{temp.Path(), "a", kA}, b{temp.Path(), "b", kB};
    certs.Give(b, "b", "ca");
    ASSERT_TRUE(a.Start({}, Node::Listen::kNone));
    ASSERT_TRUE(b.Start({}, Node::Listen::kTls));
    ASSERT_TRUE(b.AddRoute("a", kA, 1, true));
    ASSERT_TRUE(a.AddRoute(b, false));
    ASSERT_TRUE(WaitUntil([&] { return b.Links().tlsFailed >= 1; }));
    EXPECT_NE(a.Route("b").state, LinkState::kUp);
    EXPECT_NE(b.Router().Errors().find("TLS handshake with 127.0.0.1:"), std::string::npos)
        << b.Router().Errors();
    EXPECT_NE(b.Router().Errors().find(
                  "the peer does not speak TLS (likely a plain TCP dialler; this listener takes "
                  "TLS only)"),
              std::string::npos)
        << b.Router().Errors();
    EXPECT_TRUE(WaitUntil([&] {
        return a.Route("b").problem.find(
                   "before its hello (likely a TLS listener; the route is plain TCP)") !=
               std::string::npos;
    })) << a.Route("b").problem;
}

TEST_F(LinkTlsTest, TlsDiallerAtAPlainListenerIsToldWhy) {
    Node a{temp.Path(), "a", kA}, b{temp.Path(), "b", kB};
    certs.Give(a, "a", "ca");
    ASSERT_TRUE(a.Start({}, Node::Listen::kNone));
    ASSERT_TRUE(b.Start({}, Node::Listen::kPlain));
    ASSERT_TRUE(b.AddRoute("a", kA, 1, false));
    ASSERT_TRUE(a.AddRoute(b, true));
    ASSERT_TRUE(WaitUntil([&] {
        return a.Route("b").problem.find(
                   "the peer does not speak TLS (likely a plain TCP listener; the route asks "
                   "for TLS)") != std::string::npos;
    })) << a.Route("b").problem;
    EXPECT_TRUE(WaitUntil([&] {
        return b.Router().Errors().find(
                   "(the peer speaks TLS: likely a TLS dialler; this listener is plain TCP)") !=
               std::string::npos;
    })) << b.Router().Errors();
}

}  // namespace
}  // namespace oxqel::link::test
