// Short exchange (6): 200 "Short connect send" exchanges against the simulator, through the same
// session object the button uses. Anchor: bare libcurl one-shot POSTs of the same body to the
// same server. Every exchange is timed on its own so that a stall shows.
#include <curl/curl.h>

#include "BarePost.h"
#include "BenchCommon.h"
#include "catalogue/Catalogue.h"
#include "devicesim/ShortPortServer.h"
#include "shortconn/ShortSession.h"

namespace {

constexpr int kExchanges = 200;
constexpr int kBlock = 20;               // the two sides take turns in blocks of this many
constexpr double kStallSeconds = 0.030;  // a Nagle or Expect wait is 40 ms or more

struct Tally {
    std::vector<double> times;
    int failures = 0;
    double Total() const {
        double t = 0;
        for (double x : times) t += x;
        return t;
    }
    double Max() const { return times.empty() ? 0 : *std::max_element(times.begin(), times.end()); }
    int Stalls() const {
        return static_cast<int>(
            std::count_if(times.begin(), times.end(), [](double t) { return t > kStallSeconds; }));
    }
};

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    devsim::CShortPortServer server;
    if (!server.Start("127.0.0.1", 0)) {
        std::fprintf(stderr, "simulator did not start\n");
        return 2;
    }
    const std::string ip = "127.0.0.1", port = std::to_string(server.Port());
    bench::TempDir dir;  // no protocol_short: the built-in table only
    CCatalogue catalogue(dir.path(), "580297");
    catalogue.RebuildCatalogue(kLinkShort);
    CShortSession session;
    const std::string request =
        session.Click(catalogue, "PtzAddPreset", ip, port, "admin", "580297").value();

    const ShortRequestParts parts = SplitRequestText(request).value_or(ShortRequestParts{});
    const std::string url = "http://" + ip + ":" + port + "/" + parts.path;
    const std::string content = parts.body + "\r\n\r\n";

    // Warm-up outside the figures: the first exchange of each side loads libraries and modules.
    for (int i = 0; i < 5; ++i) {
        session.ShortSend(catalogue, ip, port, request);
        bench::BarePost(url, session.m_strAuth, content);
    }
    Tally ours, bare;
    for (int done = 0; done < kExchanges; done += kBlock) {
        for (int i = 0; i < kBlock; ++i) {
            ShortSendResult result;
            ours.times.push_back(
                bench::TimeIt([&] { result = session.ShortSend(catalogue, ip, port, request); }));
            if (result.outcome != ExchangeOutcome::Replied || result.status != 200) ++ours.failures;
        }
        for (int i = 0; i < kBlock; ++i) {
            bool ok = false;
            bare.times.push_back(
                bench::TimeIt([&] { ok = bench::BarePost(url, session.m_strAuth, content); }));
            if (!ok) ++bare.failures;
        }
    }

    // Bodies over 1 MiB are where libcurl would add "Expect: 100-continue".
    Tally large;
    const std::string bigBody(2 * 1024 * 1024, 'b');
    const std::string bigRequest =
        FormatShortRequestHeader(session.m_strPath, session.m_strAuth, session.m_strHost, true,
                                 bigBody.size()) +
        bigBody;
    for (int i = 0; i < 10; ++i) {
        ShortSendResult result;
        large.times.push_back(
            bench::TimeIt([&] { result = session.ShortSend(catalogue, ip, port, bigRequest); }));
        if (result.outcome != ExchangeOutcome::Replied) ++large.failures;
    }
    const auto last = server.LastRequest();
    bool expectSent = false;
    if (last) expectSent = !last->HeaderValues("Expect").empty();
    server.Stop();

    std::printf(
        "session: %d exchanges %.1f ms total, slowest %.2f ms, %d over %.0f ms, %d failed\n",
        kExchanges, ours.Total() * 1e3, ours.Max() * 1e3, ours.Stalls(), kStallSeconds * 1e3,
        ours.failures);
    std::printf(
        "bare libcurl: %d exchanges %.1f ms total, slowest %.2f ms, %d over %.0f ms, %d failed\n",
        kExchanges, bare.Total() * 1e3, bare.Max() * 1e3, bare.Stalls(), kStallSeconds * 1e3,
        bare.failures);
    std::printf("session, 2 MiB bodies: slowest of 10 %.2f ms, %d failed, Expect header sent: %s\n",
                large.Max() * 1e3, large.failures, expectSent ? "yes" : "no");
    const double ratio = ours.Total() / bare.Total();
    const bool ok = ours.failures == 0 && bare.failures == 0 && large.failures == 0 &&
                    ours.Stalls() == 0 && !expectSent;
    bench::Result(
        6, "Short exchange x200",
        bench::Fmt("%.1f ms", ours.Total() * 1e3) + bench::Fmt(" (max %.1f)", ours.Max() * 1e3),
        bench::Fmt("%.1f ms bare libcurl", bare.Total() * 1e3), ratio, "<= 1.20 x anchor, no stall",
        ok && ratio <= 1.2);
    curl_global_cleanup();
    return 0;
}
