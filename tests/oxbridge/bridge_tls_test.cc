// The bridge at a broker that takes only TLS with a client certificate and a password: a test CA
// made with the openssl command line, the broker's password file made with mosquitto_passwd. A
// good configuration publishes; a CA that did not sign the broker, and a wrong password, do not
// connect and say why; the password is shown nowhere.
#include <fstream>

#include "bridge_fixture.h"

namespace oxqel::bridge::test {
namespace {

// The same text goes into the broker's password file and the bridge's, and is then searched for in
// all output, so it has to be one that no message would hold by chance.
constexpr const char* kPassword = "tls-test-Secret-42";

// SetUp makes things in the order they need each other: the CA, the certificates it signs, the
// password files, the listener lines that name them, and the broker last. The plain listener of
// the broker stays open beside the TLS one.
class BridgeTlsTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // The CA of the test, another, the broker's certificate for localhost and the bridge's.
        ASSERT_TRUE(Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", File("ca.key"),
                             "-out", File("ca.crt"), "-days", "30", "-subj", "/CN=test ca"}));
        // This CA signs nothing. It is a well-formed ca_file that cannot verify the broker, so the
        // connection fails on the signature and not on a file that cannot be read.
        ASSERT_TRUE(Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", File("other.key"),
                             "-out", File("other.crt"), "-days", "30", "-subj", "/CN=other"}));
        for (const char* who : {"broker", "bridge"}) {
            // The stream is a temporary and closes at the end of the statement, so openssl finds
            // the whole file below.
            std::ofstream(File(std::string(who) + ".ext")) << "subjectAltName=DNS:localhost\n";
            ASSERT_TRUE(Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                 "-nodes", "-keyout", File(std::string(who) + ".key"), "-out",
                                 File(std::string(who) + ".csr"), "-subj", "/CN=localhost"}));
            // The subjectAltName has to come in through -extfile, as it is not part of the request
            // made above.
            ASSERT_TRUE(Openssl({"x509", "-req", "-in", File(std::string(who) + ".csr"), "-CA",
                                 File("ca.crt"), "-CAkey", File("ca.key"), "-CAcreateserial",
                                 "-out", File(std::string(who) + ".crt"), "-days", "30", "-extfile",
                                 File(std::string(who) + ".ext")}));
        }
        std::string err;
        // This file holds a hash of the password for the broker; the bridge's own file below holds
        // the plain text.
        ASSERT_EQ(RunToEnd(folder_.Path(), "/usr/bin/mosquitto_passwd",
                           {"-c", "-b", File("passwd"), "bridge", kPassword}, nullptr, &err),
                  0)
            << err;
        std::ofstream(File("bridge.password")) << kPassword << "\n";
        std::ofstream(File("wrong.password")) << "not-the-password\n";
        tlsPort_ = FreeTcpPort();
        // The order of lines counts: under per_listener_settings, what follows a listener line
        // belongs to that listener. The certificate and password are thus demanded here only, and
        // the test's subscriber still gets in anonymously on the plain port.
        const std::string listener = "listener " + std::to_string(tlsPort_) + " 127.0.0.1\n" +
                                     "cafile " + File("ca.crt") + "\ncertfile " +
                                     File("broker.crt") + "\nkeyfile " + File("broker.key") +
                                     "\nrequire_certificate true\nallow_anonymous false\n" +
                                     "password_file " + File("passwd") + "\n";
        ASSERT_TRUE(broker_.Start(listener, tlsPort_)) << broker_.Log();
    }
    std::string File(const std::string& name) const { return folder_.Path() + "/" + name; }
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // with openssl's own words and the result lets the caller stop.
    bool Openssl(const std::vector<std::string>& args) {
        std::string err;
        const int code = RunToEnd(folder_.Path(), "/usr/bin/openssl", args, nullptr, &err);
        EXPECT_EQ(code, 0) << err;
        return code == 0;
    }
    Json TlsConfig(const std::string& ca, const std::string& passwordFile) const {
        Json c = Config({{{"names", {"MAIN.COUNTER"}}}});
        c["broker"] = {{"host", "localhost"},
                       {"port", tlsPort_},
                       {"client_id", "tls-bridge"},
                       {"username", "bridge"},
                       {"password_file", File(passwordFile)},
                       {"tls",
                        {{"ca_file", File(ca)},
                         {"cert_file", File("bridge.crt")},
                         {"key_file", File("bridge.key")}}}};
        return c;
    }

    int tlsPort_ = 0;
};

TEST_F(BridgeTlsTest, PublishesOverTlsWithACertificateAndAPasswordNeverShown) {
    ASSERT_TRUE(sub_.Connect(broker_.Port(), {"oxqel/#"}));  // the plain listener, for the test
    ASSERT_TRUE(bridge_.Start(TlsConfig("ca.crt", "bridge.password")))
        << bridge_.Output() << broker_.Log();
    ASSERT_TRUE(sub_.WaitFor(Topic("MAIN.COUNTER")));
    ASSERT_TRUE(sub_.WaitFor("oxqel/$bridge/tls-bridge"));
    std::string out, err;
    ASSERT_EQ(RunBridge(folder_.Path(), {"--check", bridge_.ConfigPath()}, &out, &err), 0) << err;
    EXPECT_NE(out.find("with TLS"), std::string::npos) << out;
    EXPECT_EQ(bridge_.Stop(), 0);
    // Searched after Stop, so that what the bridge prints while ending is covered too.
    for (const std::string& text : {bridge_.Output(), out, err})
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
}

TEST_F(BridgeTlsTest, ABrokerTheCaDidNotSignOrAWrongPasswordIsRefusedAndSaid) {
    struct Case {
        const char* ca;
        const char* password;
        const char* said;
    };
    // Each case spoils one thing: the first has the right password, the second the right CA.
    const Case cases[] = {
        {"other.crt", "bridge.password", "certificate verify failed"},
        {"ca.crt", "wrong.password", "refused the connection: Connection Refused: not authorised"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        // A new process for each case, so the output of one cannot satisfy the next.
        BridgeProcess bridge(folder_.Path());
        ASSERT_TRUE(bridge.Start(TlsConfig(c.ca, c.password), c.said)) << bridge.Output();
        EXPECT_EQ(bridge.Output().find("connected to the broker"), std::string::npos)
            << bridge.Output();
        // A bridge that never got through to its broker must still end with 0.
        EXPECT_EQ(bridge.Stop(), 0);
        EXPECT_EQ(bridge.Output().find(kPassword), std::string::npos);
    }
}

}  // namespace
}  // namespace oxqel::bridge::test
