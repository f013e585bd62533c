// Digest, Auto, HTTPS and IPv6 on the short connection, against the simulator.
#include <gtest/gtest.h>

#include <string>

#include "common/HostAddress.h"
#include "devicesim/ShortPortServer.h"
#include "codec/Base64.h"
#include "shortconn/ShortConnection.h"
#include "shortconn/ShortSession.h"
#include "tests/TestDir.h"
#include "tests/TestPki.h"

namespace {

using devsim::DigestAlgorithm;

// The Basic value here is not an encoding of real credentials. The rows that still reach 200, and
// the single Digest Authorization header seen on the wire, show that the exchange authenticates
// from the connection's own fields. The Host defaults to the loopback literal; the host-name test
// passes "localhost".
std::string Request(const std::string& path, const std::string& host = "127.0.0.1") {
    return "POST /" + path +
           " HTTP/1.1\r\nAuthorization: Basic ignored\r\nUser-Agent: DidUvoz\r\n"
           "Host: " +
           host + "\r\n\r\n";
}

// Both forms of the credentials are kept. strAuth holds the Base64 of "admin:password", and user
// and password stay in plain text for the Digest answer. A non-default password lets rows provoke
// a 401.
CShortConnection Connection(int port, AuthScheme auth, const std::string& password = "580297") {
    CShortConnection conn;
    conn.strAddress = "127.0.0.1:" + std::to_string(port);
    conn.strAuth = EncodeBase64Text(CBase64(), "admin:" + password);
    conn.user = "admin";
    conn.password = password;
    conn.auth = auth;
    return conn;
}

TEST(HostAddress, UrlFormAndUnspecified) {
    const struct {
        const char* typed;
        const char* inUrl;
        bool unspecified;
    } rows[] = {
        {"192.168.1.20", "192.168.1.20", false},
        {"camera.local", "camera.local", false},
        {"::1", "[::1]", false},
        {"[::1]", "[::1]", false},
        {"fe80::1%eth0", "[fe80::1%25eth0]", false},
        {"0.0.0.0", "0.0.0.0", true},
        {"::", "[::]", true},
        {"[::]", "[::]", true},
        {"0:0::0", "[0:0::0]", true},
        {"::ffff:1.2.3.4", "[::ffff:1.2.3.4]", false},
        {"1.2.3.4:80", "1.2.3.4:80", false},  // not a literal: left for the URL parser to refuse
    };
    // The typed text is streamed into each failure so that the failing row is named.
    for (const auto& r : rows) {
        EXPECT_EQ(host_address::UrlHostOf(r.typed), r.inUrl) << r.typed;
        EXPECT_EQ(host_address::IsUnspecified(r.typed), r.unspecified) << r.typed;
    }
}

// Matching is case-insensitive. An unknown name and the empty string both give a result that tests
// false.
TEST(AuthSchemeName, ParsesAnyCaseAndRefusesOthers) {
    EXPECT_EQ(ParseAuthScheme("basic"), AuthScheme::Basic);
    EXPECT_EQ(ParseAuthScheme("DIGEST"), AuthScheme::Digest);
    EXPECT_EQ(ParseAuthScheme("Auto"), AuthScheme::Auto);
    EXPECT_FALSE(ParseAuthScheme("ntlm"));
    EXPECT_FALSE(ParseAuthScheme(""));
}

// Every scheme against a device that wants Basic and one that wants Digest of each algorithm.
// Auto and Digest ask without credentials first; that refused attempt comes before the reply.
TEST(DigestExchange, SchemesAgainstEachDevice) {
    // Row fields: device nullopt makes the simulator challenge with Basic. refusedFirst expects
    // exactly one earlier credential-less attempt that got a 401. answeredWith is the scheme of
    // the final attempt. In the last row, Digest cannot answer a Basic challenge, so the
    // credential-less 401 is itself the result: scheme None and no earlier attempt.
    const struct {
        const char* name;
        std::optional<DigestAlgorithm> device;
        AuthScheme scheme;
        const char* password;
        long status;
        AuthScheme answeredWith;
        bool refusedFirst;
    } rows[] = {
        {"digest MD5", DigestAlgorithm::Md5, AuthScheme::Digest, "580297", 200, AuthScheme::Digest,
         true},
        {"digest SHA-256", DigestAlgorithm::Sha256, AuthScheme::Digest, "580297", 200,
         AuthScheme::Digest, true},
        {"digest, wrong password", DigestAlgorithm::Sha256, AuthScheme::Digest, "wrong", 401,
         AuthScheme::Digest, true},
        {"basic refused by a Digest device", DigestAlgorithm::Md5, AuthScheme::Basic, "580297", 401,
         AuthScheme::Basic, false},
        {"auto answers Digest MD5", DigestAlgorithm::Md5, AuthScheme::Auto, "580297", 200,
         AuthScheme::Digest, true},
        {"auto answers Digest SHA-256", DigestAlgorithm::Sha256, AuthScheme::Auto, "580297", 200,
         AuthScheme::Digest, true},
        {"auto, wrong password", DigestAlgorithm::Md5, AuthScheme::Auto, "wrong", 401,
         AuthScheme::Digest, true},
        {"auto on a Basic device answers Basic", std::nullopt, AuthScheme::Auto, "580297", 200,
         AuthScheme::Basic, true},
        {"auto on a Basic device, wrong password: no Digest retry", std::nullopt, AuthScheme::Auto,
         "wrong", 401, AuthScheme::Basic, true},
        {"digest cannot answer a Basic challenge", std::nullopt, AuthScheme::Digest, "580297", 401,
         AuthScheme::None, false},
    };
    // A fresh simulator per row makes LastRequest and the challenge belong to that row only.
    for (const auto& r : rows) {
        devsim::CShortPortServer sim;
        sim.SetDigest(r.device);
        ASSERT_TRUE(sim.Start()) << r.name;
        const ExchangeResult result =
            Connection(sim.Port(), r.scheme, r.password).Exchange(Request("GetDeviceInfo"));
        // A 401 still counts as Replied; the refusal appears only in status.
        ASSERT_EQ(result.outcome, ExchangeOutcome::Replied) << r.name;
        EXPECT_EQ(result.status, r.status) << r.name;
        EXPECT_EQ(result.scheme, r.answeredWith) << r.name;
        if (r.status == 200) {
            EXPECT_EQ(result.bodyText, devsim::CShortPortServer::GetReplyXml("GetDeviceInfo"))
                << r.name;
        }
        ASSERT_EQ(result.earlierAttempts.size(), r.refusedFirst ? 1u : 0u) << r.name;
        if (r.refusedFirst) {
            const ExchangeAttempt& first = result.earlierAttempts.front();
            EXPECT_EQ(first.scheme, AuthScheme::None) << r.name;
            EXPECT_EQ(first.status, 401) << r.name;
            // The refused reply's challenge must name the scheme that the simulator was set to,
            // which is what Auto chooses from.
            EXPECT_NE(first.fullReply.find(std::string("WWW-Authenticate: ") +
                                           (r.device ? "Digest" : "Basic")),
                      std::string::npos)
                << r.name;
        }
        // LastRequest is the final attempt, the one that carried credentials.
        const auto wire = sim.LastRequest();
        ASSERT_TRUE(wire) << r.name;
        const auto authorization = wire->HeaderValues("Authorization");
        // This also covers the wrong-password Digest rows, so the password stays off the wire even
        // when the answer is refused.
        if (r.answeredWith == AuthScheme::Digest && r.device) {
            ASSERT_EQ(authorization.size(), 1u) << r.name;
            EXPECT_EQ(authorization.front().rfind("Digest ", 0), 0u) << r.name;
            // The password itself never goes on the wire under Digest.
            EXPECT_EQ(authorization.front().find(r.password), std::string::npos) << r.name;
            // The request had no body, so the wire body is just the CR LF CR LF that the client
            // appends after any body.
            EXPECT_EQ(wire->body, "\r\n\r\n") << r.name;
        }
    }
}

// Under Auto the device's Digest challenge carries over to the paired request, which answers
// Digest at once: no attempt without credentials, and never Basic.
TEST(DigestExchange, AutoPairAnswersDigestDirectly) {
    // One Get interface with a Set pair, so a successful send offers the pair.
    TestDir dir;
    CCatalogue catalogue(dir.path(), "580297");
    catalogue.AddInterface(0, "GetDateAndTime", "SetDateAndTime", "", false);
    devsim::CShortPortServer sim;
    sim.SetDigest(DigestAlgorithm::Md5);
    ASSERT_TRUE(sim.Start());
    const std::string port = std::to_string(sim.Port());

    CShortSession session;
    session.m_shortConn.auth = AuthScheme::Auto;
    // value() assumes Click succeeded; a refused click would end the test here.
    const std::string click =
        session.Click(catalogue, "GetDateAndTime", "127.0.0.1", port, "admin", "580297").value();
    const ShortSendResult sent = session.ShortSend(catalogue, "127.0.0.1", port, click);
    ASSERT_EQ(sent.status, 200) << sent.note;
    ASSERT_TRUE(sent.offerPair);
    const PairSendResult paired = session.PairSend(sent.pairRequestText);
    EXPECT_EQ(paired.status, 200) << paired.note;
    EXPECT_EQ(paired.scheme, AuthScheme::Digest);
    // An empty earlierAttempts list shows that the paired request skipped the credential-less ask.
    EXPECT_TRUE(paired.earlierAttempts.empty());
    EXPECT_EQ(sim.LastRequest()->target, "/SetDateAndTime");
}

// Under the Digest scheme, the composed text shows kDigestAuthorizationNote as the Authorization
// value instead of Basic credentials, and the pair text carries the same note.
TEST(DigestExchange, SessionComposesTheSchemeAndPairsWithIt) {
    TestDir dir;
    CCatalogue catalogue(dir.path(), "580297");
    catalogue.AddInterface(0, "GetDateAndTime", "SetDateAndTime", "", false);
    devsim::CShortPortServer sim;
    sim.SetDigest(DigestAlgorithm::Sha256);
    ASSERT_TRUE(sim.Start());
    const std::string port = std::to_string(sim.Port());

    CShortSession session;
    session.m_shortConn.auth = AuthScheme::Digest;
    const std::string click =
        session.Click(catalogue, "GetDateAndTime", "127.0.0.1", port, "admin", "580297").value();
    EXPECT_NE(click.find(std::string("Authorization: ") + kDigestAuthorizationNote + "\r\n"),
              std::string::npos)
        << click;
    // Neither the credentials nor their Base64 form are shown under Digest.
    EXPECT_EQ(click.find(session.m_strAuth), std::string::npos);

    const ShortSendResult sent = session.ShortSend(catalogue, "127.0.0.1", port, click);
    ASSERT_EQ(sent.status, 200) << sent.note;
    EXPECT_EQ(sent.scheme, AuthScheme::Digest);
    ASSERT_TRUE(sent.offerPair);
    EXPECT_NE(sent.pairRequestText.find(kDigestAuthorizationNote), std::string::npos);
    const PairSendResult paired = session.PairSend(sent.pairRequestText);
    EXPECT_EQ(paired.status, 200) << paired.note;
    EXPECT_EQ(paired.scheme, AuthScheme::Digest);
    EXPECT_EQ(sim.LastRequest()->target, "/SetDateAndTime");
}

// SetUp builds a CA, server certificates and keys into a fresh directory. An ASSERT failing there
// ends the test before its body runs.
class HttpsExchange : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.made());
        ASSERT_TRUE(MakeTestPki(m_dir.path(), m_pki));
    }
    TestDir m_dir{"diduvoz-pki"};
    TestPkiFiles m_pki;
};

TEST_F(HttpsExchange, VerificationOutcomes) {
    const struct {
        const char* name;
        // Pointers to members of TestPkiFiles pick which certificate and key from m_pki each row
        // serves, so one table covers every file.
        std::string TestPkiFiles::*cert;
        std::string TestPkiFiles::*key;
        bool withCa;
        bool insecure;
        const char* failure;  // empty: a 200 reply
    } rows[] = {
        {"trusted CA", &TestPkiFiles::goodCert, &TestPkiFiles::goodKey, true, false, ""},
        {"CA not given", &TestPkiFiles::goodCert, &TestPkiFiles::goodKey, false, false,
         "signed by an unknown CA"},
        {"another name", &TestPkiFiles::otherCert, &TestPkiFiles::otherKey, true, false,
         "for another name than 127.0.0.1"},
        {"expired", &TestPkiFiles::expiredCert, &TestPkiFiles::expiredKey, true, false,
         "has expired"},
        {"self-signed", &TestPkiFiles::selfCert, &TestPkiFiles::selfKey, false, false,
         "is self-signed"},
        {"self-signed, insecure", &TestPkiFiles::selfCert, &TestPkiFiles::selfKey, false, true, ""},
        {"expired, insecure", &TestPkiFiles::expiredCert, &TestPkiFiles::expiredKey, false, true,
         ""},
    };
    for (const auto& r : rows) {
        devsim::CShortPortServer sim;
        // The simulator presents the row's certificate and key over TLS.
        sim.SetTls(m_pki.*r.cert, m_pki.*r.key);
        ASSERT_TRUE(sim.Start()) << r.name;
        CShortConnection conn = Connection(sim.Port(), AuthScheme::Basic);
        conn.https = true;
        // Without the CA file, the client has no trust in the test CA, which gives the "unknown
        // CA" and "self-signed" failures.
        if (r.withCa) conn.caFile = m_pki.caCert;
        conn.insecure = r.insecure;
        const ExchangeResult result = conn.Exchange(Request("GetDeviceInfo"));
        // An empty failure string marks a row that must succeed.
        if (*r.failure == '\0') {
            EXPECT_TRUE(result.Ok()) << r.name << ": " << ExchangeMessage(result);
            continue;
        }
        EXPECT_EQ(result.outcome, ExchangeOutcome::SendFailed) << r.name;
        const std::string message = ExchangeMessage(result);
        EXPECT_NE(message.find(r.failure), std::string::npos) << r.name << ": " << message;
        // Each TLS failure must be named, not reported with the generic send-failure message.
        EXPECT_NE(message, kMsgShortSendFail) << r.name;
        // Zero requests read shows that verification stops the exchange before the request is
        // delivered.
        EXPECT_EQ(sim.RequestCount(), 0u) << r.name;
    }
}

// Two named failures: an unreadable CA file is reported by its file name, and speaking TLS to a
// plain HTTP simulator is reported as a handshake failure.
TEST_F(HttpsExchange, UnreadableCaFileAndPlainHttpDeviceAreNamed) {
    devsim::CShortPortServer sim;
    sim.SetTls(m_pki.goodCert, m_pki.goodKey);
    ASSERT_TRUE(sim.Start());
    CShortConnection conn = Connection(sim.Port(), AuthScheme::Basic);
    conn.https = true;
    conn.caFile = m_dir / "missing-ca.pem";
    ExchangeResult result = conn.Exchange(Request("GetDeviceInfo"));
    EXPECT_EQ(result.outcome, ExchangeOutcome::SendFailed);
    EXPECT_NE(ExchangeMessage(result).find("missing-ca.pem cannot be read"), std::string::npos)
        << ExchangeMessage(result);

    devsim::CShortPortServer plain;
    ASSERT_TRUE(plain.Start());
    CShortConnection toPlain = Connection(plain.Port(), AuthScheme::Basic);
    toPlain.https = true;
    result = toPlain.Exchange(Request("GetDeviceInfo"));
    EXPECT_EQ(result.outcome, ExchangeOutcome::SendFailed);
    EXPECT_NE(ExchangeMessage(result).find("TLS handshake"), std::string::npos)
        << ExchangeMessage(result);
}

// Connecting by the name "localhost" shows that the good certificate is accepted under that name
// as well as 127.0.0.1. With Auto against a SHA-256 Digest device, one credential-less attempt
// precedes the Digest answer.
TEST_F(HttpsExchange, DigestOverHttpsByHostName) {
    devsim::CShortPortServer sim;
    sim.SetTls(m_pki.goodCert, m_pki.goodKey);
    sim.SetDigest(DigestAlgorithm::Sha256);
    ASSERT_TRUE(sim.Start());
    CShortConnection conn = Connection(sim.Port(), AuthScheme::Auto);
    conn.strAddress = "localhost:" + std::to_string(sim.Port());
    conn.https = true;
    conn.caFile = m_pki.caCert;
    const ExchangeResult result = conn.Exchange(Request("GetDeviceInfo", "localhost"));
    EXPECT_TRUE(result.Ok()) << ExchangeMessage(result);
    EXPECT_EQ(result.scheme, AuthScheme::Digest);
    EXPECT_EQ(result.earlierAttempts.size(), 1u);
}

TEST(Ipv6Exchange, LoopbackLiteralInUrlAndHost) {
    devsim::CShortPortServer sim;
    // Start on "::1" fails where the machine has no IPv6 loopback, so the test is skipped rather
    // than failed.
    if (!sim.Start("::1")) GTEST_SKIP() << "no IPv6 loopback on this machine";
    TestDir dir;
    CCatalogue catalogue(dir.path(), "580297");
    catalogue.AddInterface(0, "GetDeviceInfo", "", "", false);
    const std::string port = std::to_string(sim.Port());
    CShortSession session;
    const std::string click =
        session.Click(catalogue, "GetDeviceInfo", "::1", port, "admin", "580297").value();
    // The composed text carries the bracketed literal without a port.
    EXPECT_NE(click.find("\r\nHost: [::1]\r\n"), std::string::npos) << click;
    const ShortSendResult sent = session.ShortSend(catalogue, "::1", port, click);
    EXPECT_EQ(sent.status, 200) << sent.note;
    const auto wire = sim.LastRequest();
    ASSERT_TRUE(wire);
    // The Host that reaches the simulator carries the port although the composed text did not, and
    // exactly one Host header arrives.
    EXPECT_EQ(wire->HeaderValues("Host"), std::vector<std::string>{"[::1]:" + port});
}

}  // namespace
