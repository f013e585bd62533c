// The window's discovery on the wire, only inside a private network namespace this test makes:
// the real probe finds the simulator's rack, each device gives its own short port, and its Bye
// greys it; closing stops a round that would otherwise listen for half an hour.
#include <QTest>
#include <gtest/gtest.h>

#include <set>

#include "control/DiscoverySession.h"
#include "tests/NetNamespace.h"

namespace {
constexpr const char* kInsideVar = "DIDUVOZ_DISCOVERY_SESSION_NETNS";

bool AllGone(const CDiscoverySession& session, bool gone) {
    for (const discovery::Device& d : session.Devices())
        if (d.gone != gone) return false;
    return true;
}
}  // namespace

TEST(DiscoverySessionNamespace, FindsTheSimulatorsRackAndHearsItsBye) {
    DIDUVOZ_IN_NET_NAMESPACE(kInsideVar,
                             "DiscoverySessionNamespace.FindsTheSimulatorsRackAndHearsItsBye");
    netns::CDiscoverableSimulator sim(DIDUVOZ_DEVICESIM_PATH, {"--devices", "2"});
    const std::vector<int> ports = sim.ShortPorts(2);
    ASSERT_EQ(ports.size(), 2u);

    CDiscoverySession session;
    session.Probe();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.Devices().size() == 2; }, 10000))
        << session.Devices().size() << " devices";
    EXPECT_TRUE(AllGone(session, false));
    std::set<int> shortPorts;
    for (const discovery::Device& d : session.Devices()) {
        const auto target = TargetOf(d);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->address, "127.0.0.1");
        EXPECT_EQ(target->https, std::optional<bool>(false));
        if (target->shortPort) shortPorts.insert(*target->shortPort);
    }
    EXPECT_EQ(shortPorts, std::set<int>(ports.begin(), ports.end()));

    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return AllGone(session, true); }, 10000));
    EXPECT_TRUE(session.IsRunning());
    session.Close();
    EXPECT_EQ(session.State(), DiscoveryState::Idle);
}
