// The window's discovery without a window or a network: scripted rounds stand in for the probe,
// reporting devices from the round's thread as the real one does and ending only when stopped.
#include <poll.h>

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "control/DiscoverySession.h"

namespace {

using discovery::Device;
using discovery::ProbeFailure;
using discovery::ProbeSummary;

// Builds a report whose endpoint goes into the address field, so Listed() shows it as
// "urn:a/first", with "/gone" added when the gone flag is set.
Device MakeDevice(const std::string& endpoint, const std::string& name, bool gone = false) {
    Device d;
    d.address = endpoint;
    d.facts.name = name;
    d.origin.from = "192.0.2.1";
    d.gone = gone;
    return d;
}

// What one round does: its reports in order, then it waits for the stop, unless it ends first.
struct Round {
    std::vector<Device> reports;
    bool untilStopped = true;
    // When set, the scripted round returns this failure at once, before sending any report and
    // without waiting for the stop.
    std::optional<ProbeFailure> failure;
};
// The round reports its devices and then waits on the stop descriptor, which is untilStopped's
// default, so the session keeps running.
Round Listening(std::vector<Device> reports) {
    Round r;
    r.reports = std::move(reports);
    return r;
}
// The round reports and returns straight away, so the session sees the round end on its own.
Round Ending(std::vector<Device> reports) {
    Round r = Listening(std::move(reports));
    r.untilStopped = false;
    return r;
}

// Gives out the queued rounds in the order Add queued them, one per call of the probe function,
// and records each call's options. The function runs on the session's round thread while the test
// reads Options() and Stopped(), so every member is read and written under the mutex.
class ScriptedProbe {
public:
    void Add(Round round) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_rounds.push_back(std::move(round));
    }
    CDiscoverySession::ProbeFunction Function() {
        return [this](const discovery::ProbeOptions& options, const discovery::DeviceReport& report,
                      int stopFd) -> Result<ProbeSummary, ProbeFailure> {
            // If nothing is queued, the call uses a default Round: no reports, and it waits until
            // stopped.
            Round round;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                // Options are recorded before a failure is checked, so a failing round still
                // counts in Options().
                m_options.push_back(options);
                if (!m_rounds.empty()) {
                    round = std::move(m_rounds.front());
                    m_rounds.pop_front();
                }
            }
            if (round.failure) return Fail(*round.failure);
            for (const Device& d : round.reports) report(d);
            if (round.untilStopped) {
                // With a timeout of -1, poll blocks until stopFd becomes readable. The loop also
                // retries any other return, for example -1 when a signal interrupts the wait.
                pollfd stop{stopFd, POLLIN, 0};
                while (::poll(&stop, 1, -1) != 1) {
                }
                const std::lock_guard<std::mutex> lock(m_mutex);
                // The test reads this count right after Close and expects the stopped round to be
                // counted already.
                ++m_stopped;
            }
            ProbeSummary summary;
            // Duplicate reports count here too. The first test's five reports give 5, although
            // only three rows are listed.
            summary.devices = round.reports.size();
            summary.listening = true;
            return summary;
        };
    }
    std::vector<discovery::ProbeOptions> Options() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_options;
    }
    int Stopped() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped;
    }

private:
    mutable std::mutex m_mutex;
    std::deque<Round> m_rounds;
    std::vector<discovery::ProbeOptions> m_options;
    int m_stopped = 0;
};

// The probe is declared before the session, so the session is destroyed first. The probe that its
// installed function points to through this therefore outlives it.
class DiscoverySessionTest : public ::testing::Test {
protected:
    // The scripted function must be installed before any Probe call, or the session would run its
    // real probe.
    void SetUp() override { session.SetProbeFunction(probe.Function()); }

    std::vector<std::string> Listed() const {
        std::vector<std::string> rows;
        for (const Device& d : session.Devices())
            rows.push_back(d.address + "/" + d.facts.name + (d.gone ? "/gone" : ""));
        return rows;
    }
    // Keeps processing events for up to 10 s until the rows equal the expected list exactly, order
    // included.
    bool WaitListed(const std::vector<std::string>& rows) {
        return QTest::qWaitFor([&] { return Listed() == rows; }, 10000);
    }

    ScriptedProbe probe;
    CDiscoverySession session;
};

}  // namespace

TEST_F(DiscoverySessionTest, ListsInAnswerOrderMergesByEndpointAndKeepsTheGone) {
    // Five reports become three rows. urn:a keeps its first place but takes the later name
    // "renamed", and urn:b's later Bye turns it gone instead of adding a row.
    probe.Add(Listening({MakeDevice("urn:a", "first"), MakeDevice("urn:b", "second"),
                         MakeDevice("urn:a", "renamed"), MakeDevice("urn:c", "third"),
                         MakeDevice("urn:b", "second", true)}));
    QSignalSpy added(&session, &CDiscoverySession::devicesAdded);
    session.Probe();
    EXPECT_TRUE(session.IsRunning());
    ASSERT_TRUE(WaitListed({"urn:a/renamed", "urn:b/second/gone", "urn:c/third"}))
        << ::testing::PrintToString(Listed());
    // Whatever the batches were, the rows announced are the rows listed, each once.
    int announced = 0;
    // Each devicesAdded signal carries a first and a last index. The loop requires the batches to
    // be contiguous from 0. For example, (0,1) then (2,2) leaves announced at 3.
    for (const QList<QVariant>& range : added) {
        EXPECT_EQ(range.at(0).toInt(), announced);
        announced = range.at(1).toInt() + 1;
    }
    EXPECT_EQ(announced, 3);
    EXPECT_TRUE(session.IsRunning());  // listening on for Hello and Bye

    session.Close();
    EXPECT_EQ(probe.Stopped(), 1);
    EXPECT_EQ(session.State(), DiscoveryState::Idle);
    EXPECT_EQ(Listed().size(), 3u);  // what was found stays to be used
}

TEST_F(DiscoverySessionTest, ProbeAgainStopsTheRoundAndStartsAFreshList) {
    probe.Add(Listening({MakeDevice("urn:a", "first")}));
    probe.Add(Listening({MakeDevice("urn:c", "direct")}));
    probe.Add(Listening({MakeDevice("urn:d", "again")}));
    session.Probe();
    ASSERT_TRUE(WaitListed({"urn:a/first"}));

    // Refused before anything stops: the round under way goes on, its list with it.
    const auto refused = session.ProbeAddress("camera.local");
    ASSERT_FALSE(refused);
    EXPECT_EQ(discovery::ProbeFailureMessage(refused.error()),
              "The address camera.local to probe is not a numeric IPv4 or IPv6 address; nothing "
              "was sent.");
    EXPECT_TRUE(session.IsRunning());
    EXPECT_EQ(probe.Options().size(), 1u);

    QSignalSpy reset(&session, &CDiscoverySession::devicesReset);
    // A numeric address stops the running round, which makes Stopped 1. It then resets the list
    // once and starts a round whose options carry that address as unicast.
    ASSERT_TRUE(session.ProbeAddress("192.0.2.7"));
    EXPECT_EQ(reset.count(), 1);
    ASSERT_TRUE(WaitListed({"urn:c/direct"})) << ::testing::PrintToString(Listed());
    EXPECT_EQ(probe.Stopped(), 1);

    session.Probe();  // the address given is probed again too
    ASSERT_TRUE(WaitListed({"urn:d/again"})) << ::testing::PrintToString(Listed());
    const auto options = probe.Options();
    ASSERT_EQ(options.size(), 3u);
    EXPECT_FALSE(options[0].unicast);
    EXPECT_EQ(options[1].unicast, std::optional<std::string>("192.0.2.7"));
    EXPECT_EQ(options[2].unicast, std::optional<std::string>("192.0.2.7"));
    EXPECT_EQ(options[2].timeoutMs, CDiscoverySession::kListenMs);
}

TEST_F(DiscoverySessionTest, RoundEndOrFailureIsKept) {
    // A round that ends by itself leaves the Ended state with its summary, and its report is
    // listed before the end is seen.
    probe.Add(Ending({MakeDevice("urn:a", "first")}));
    session.Probe();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.IsRunning(); }, 10000));
    EXPECT_EQ(session.State(), DiscoveryState::Ended);
    ASSERT_TRUE(session.Summary());
    EXPECT_EQ(session.Summary()->devices, 1u);
    EXPECT_EQ(Listed(), std::vector<std::string>{"urn:a/first"});  // news before the end

    Round failing;
    failing.failure = ProbeFailure{discovery::ProbeError::NoInterface, ""};
    probe.Add(failing);
    // A failing round gives the Failed state with its error, and the list is empty because each
    // Probe starts a fresh one.
    session.Probe();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.IsRunning(); }, 10000));
    EXPECT_EQ(session.State(), DiscoveryState::Failed);
    ASSERT_TRUE(session.Failure());
    EXPECT_EQ(session.Failure()->error, discovery::ProbeError::NoInterface);
    EXPECT_TRUE(session.Devices().empty());
}

TEST_F(DiscoverySessionTest, ListIsBoundedAsTheRoundsTableIs) {
    Round flood;
    // There are kMaxDevices + 50 distinct endpoints. The list stops growing at kMaxDevices and
    // keeps the earliest ones, so urn:0 stays first. The wait here is 20 s, longer than elsewhere.
    for (std::size_t i = 0; i < discovery::kMaxDevices + 50; ++i)
        flood.reports.push_back(MakeDevice("urn:" + std::to_string(i), ""));
    probe.Add(std::move(flood));
    session.Probe();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return session.Devices().size() == discovery::kMaxDevices; }, 20000));
    session.Close();
    EXPECT_EQ(session.Devices().size(), discovery::kMaxDevices);
    EXPECT_EQ(session.Devices().front().address, "urn:0");
}

TEST(DeviceTarget, FirstUsableTransportAddressGivesPortAndScheme) {
    struct Case {
        const char* name;
        std::vector<std::string> xaddrs;
        std::string from;
        std::optional<std::string> address;
        std::optional<std::uint16_t> port;
        std::optional<bool> https;
    };
    // The first transport address with an http or https scheme, in any case, gives the host, the
    // port (defaulting to 80 or 443) and whether it is https. When none is usable, the sender's
    // address is the target, with no port or scheme. When the sender is also empty, there is no
    // target.
    const Case cases[] = {
        {"http without a port is 80",
         {"http://192.168.1.5/onvif/device_service"},
         "10.0.0.1",
         "192.168.1.5",
         80,
         false},
        {"https without a port is 443",
         {"https://192.168.1.5/onvif"},
         "",
         "192.168.1.5",
         443,
         true},
        {"its own port", {"http://10.0.0.2:8080/x"}, "", "10.0.0.2", 8080, false},
        {"IPv6, scheme in capitals", {"HTTPS://[fd00::5]:8443/"}, "", "fd00::5", 8443, true},
        {"first usable of several",
         {"ftp://1.2.3.4/", "http://1.2.3.5:81/"},
         "",
         "1.2.3.5",
         81,
         false},
        {"credentials in it are not the host",
         {"http://user:pw@1.2.3.4/"},
         "",
         "1.2.3.4",
         80,
         false},
        {"port out of range: the sender",
         {"http://1.2.3.4:99999/"},
         "10.0.0.9",
         "10.0.0.9",
         {},
         {}},
        {"control byte in the host: the sender",
         {"http://bad\x1bhost/"},
         "10.0.0.9",
         "10.0.0.9",
         {},
         {}},
        {"no host: the sender", {"http:///nohost"}, "10.0.0.9", "10.0.0.9", {}, {}},
        {"no transport address: the sender", {}, "10.0.0.9", "10.0.0.9", {}, {}},
        {"nothing at all", {"urn:nothing"}, "", {}, {}, {}},
    };
    for (const Case& c : cases) {
        Device d;
        d.xaddrs = c.xaddrs;
        d.origin.from = c.from;
        const auto target = TargetOf(d);
        ASSERT_EQ(target.has_value(), c.address.has_value()) << c.name;
        // A case expecting no target has nothing more to compare.
        if (!target) continue;
        EXPECT_EQ(target->address, *c.address) << c.name;
        EXPECT_EQ(target->shortPort, c.port) << c.name;
        EXPECT_EQ(target->https, c.https) << c.name;
    }
}
