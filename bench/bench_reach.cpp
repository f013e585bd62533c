// Digest and HTTPS exchanges (10, 11). A Digest exchange against a simulator that challenges for
// it, anchored on a Basic exchange against one that takes Basic (Digest needs two round trips).
// An HTTPS exchange through the short connection, anchored on bare libcurl with the same
// options against the same server. Certificates are made for the run and thrown away.
#include <curl/curl.h>

#include "BenchCommon.h"
#include "devicesim/ShortPortServer.h"
#include "codec/Base64.h"
#include "shortconn/ShortConnection.h"
#include "tests/TestPki.h"

namespace {

// Each side makes this many timed exchanges per comparison.
constexpr int kExchanges = 100;
// With 100 exchanges this gives ten turns of 10 calls per side.
constexpr int kBlock = 10;  // the two sides take turns in blocks of this many

// Reports every byte as taken, so libcurl treats the body as consumed, and then drops it.
std::size_t Discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// Both schemes are sent the same fixed request text. Its Basic credential is a placeholder, while
// the real credentials live on the connection.
std::string Request(const std::string& host) {
    return "POST /GetDeviceInfo HTTP/1.1\r\nAuthorization: Basic x\r\nUser-Agent: DidUvoz\r\n"
           "Host: " +
           host + "\r\n\r\n";
}

// Both connections share the address and credentials and differ only in scheme. strAuth is the
// Base64 of "user:password", which BareHttpsPost also sends after "Basic ".
CShortConnection Connection(int port, AuthScheme auth) {
    CShortConnection conn;
    conn.strAddress = "127.0.0.1:" + std::to_string(port);
    conn.strAuth = EncodeBase64Text(CBase64(), "admin:580297");
    conn.user = "admin";
    conn.password = "580297";
    conn.auth = auth;
    return conn;
}

bool BareHttpsPost(const std::string& url, const std::string& auth, const std::string& caFile) {
    CURL* h = curl_easy_init();
    if (!h) return false;
    curl_slist* headers = nullptr;
    // An empty "Name:" header makes libcurl leave out that default header. Dropping Expect also
    // spares a 100-continue wait on the POST.
    for (const std::string& line : {"Authorization: Basic " + auth, std::string("Content-Type:"),
                                    std::string("Expect:"), std::string("Accept:")})
        headers = curl_slist_append(headers, line.c_str());
    const std::string content = "\r\n\r\n";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // HTTPS only and HTTP/1.1 only. The CA file trusts the run's own certificate, and NOPROXY "*"
    // keeps environment proxies out of the path.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, content.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
    const CURLcode rc = curl_easy_perform(h);
    // status stays 0 when no response arrived. Success needs both a clean transfer and HTTP 200.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return rc == CURLE_OK && status == 200;
}

// Seconds summed over one side's calls, and how many of them returned false.
struct Tally {
    double total = 0;
    int failures = 0;
};

// Alternating blocks, so that a slow spell of the machine falls on both sides.
template <class A, class B>
void Alternate(Tally& a, A runA, Tally& b, B runB) {
    // Each turn times kBlock calls of runA and then kBlock calls of runB. A call counts as a
    // failure when it returns false.
    for (int done = 0; done < kExchanges; done += kBlock) {
        for (int i = 0; i < kBlock; ++i) {
            bool ok = false;
            a.total += bench::TimeIt([&] { ok = runA(); });
            if (!ok) ++a.failures;
        }
        for (int i = 0; i < kBlock; ++i) {
            bool ok = false;
            b.total += bench::TimeIt([&] { ok = runB(); });
            if (!ok) ++b.failures;
        }
    }
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string request = Request("127.0.0.1");

    devsim::CShortPortServer basicServer, digestServer;
    // This simulator challenges with SHA-256 Digest, while basicServer keeps its default.
    digestServer.SetDigest(devsim::DigestAlgorithm::Sha256);
    if (!basicServer.Start() || !digestServer.Start()) {
        std::fprintf(stderr, "simulator did not start\n");
        return 2;
    }
    const CShortConnection basic = Connection(basicServer.Port(), AuthScheme::Basic);
    const CShortConnection digest = Connection(digestServer.Port(), AuthScheme::Digest);
    // Warm-up results are ignored, so a failure here does not count.
    for (int i = 0; i < 5; ++i) {  // warm-up outside the figures
        basic.Exchange(request);
        digest.Exchange(request);
    }
    Tally digestTally, basicTally;
    Alternate(
        digestTally, [&] { return digest.Exchange(request).Ok(); }, basicTally,
        [&] { return basic.Exchange(request).Ok(); });
    // For example, 80 ms for Digest against 40 ms for Basic gives 2.0, which is under the 2.2 bar.
    const double digestRatio = digestTally.total / basicTally.total;
    std::printf("digest: %d exchanges %.1f ms, %d failed; basic: %.1f ms, %d failed\n", kExchanges,
                digestTally.total * 1e3, digestTally.failures, basicTally.total * 1e3,
                basicTally.failures);
    bench::Result(15, "Digest exchange x100", bench::Fmt("%.1f ms", digestTally.total * 1e3),
                  bench::Fmt("%.1f ms Basic", basicTally.total * 1e3), digestRatio,
                  "<= 2.20 x anchor",
                  digestTally.failures == 0 && basicTally.failures == 0 && digestRatio <= 2.2);

    bench::TempDir dir;
    TestPkiFiles pki;
    devsim::CShortPortServer tlsServer;
    // TLS is set only when the test PKI was made. An empty certificate path then ends the bench
    // with 2.
    if (MakeTestPki(dir.path(), pki)) tlsServer.SetTls(pki.goodCert, pki.goodKey);
    if (pki.goodCert.empty() || !tlsServer.Start()) {
        std::fprintf(stderr, "HTTPS simulator did not start\n");
        return 2;
    }
    CShortConnection https = Connection(tlsServer.Port(), AuthScheme::Basic);
    // Basic over TLS, checked against the run's CA; the bare side gets the same CA file and auth
    // string.
    https.https = true;
    https.caFile = pki.caCert;
    const std::string url =
        "https://127.0.0.1:" + std::to_string(tlsServer.Port()) + "/GetDeviceInfo";
    for (int i = 0; i < 5; ++i) {
        https.Exchange(request);
        BareHttpsPost(url, https.strAuth, pki.caCert);
    }
    Tally ours, bare;
    Alternate(
        ours, [&] { return https.Exchange(request).Ok(); }, bare,
        [&] { return BareHttpsPost(url, https.strAuth, pki.caCert); });
    // The bar is 1.2 times the bare libcurl total, and it holds only when neither side had a
    // failure.
    const double httpsRatio = ours.total / bare.total;
    std::printf("https: %d exchanges %.1f ms, %d failed; bare libcurl: %.1f ms, %d failed\n",
                kExchanges, ours.total * 1e3, ours.failures, bare.total * 1e3, bare.failures);
    bench::Result(16, "HTTPS exchange x100", bench::Fmt("%.1f ms", ours.total * 1e3),
                  bench::Fmt("%.1f ms bare libcurl", bare.total * 1e3), httpsRatio,
                  "<= 1.20 x anchor",
                  ours.failures == 0 && bare.failures == 0 && httpsRatio <= 1.2);
    curl_global_cleanup();
    return 0;
}
