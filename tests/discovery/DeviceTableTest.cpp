#include <gtest/gtest.h>

#include <string>

#include "discovery/DeviceTable.h"
#include "discovery/Subnet.h"
#include "tests/discovery/DiscoveryText.h"

using namespace discovery;
using namespace discovery_test;

namespace {
const std::string kProbeId = "urn:uuid:aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
const Origin kEth0{"192.168.1.10", "eth0", false};
}  // namespace

// Replies merge by endpoint address across probes, interfaces and announcements; only replies
// to our own probes count; a Bye marks a known device gone and a later Hello brings it back.
TEST(DiscoveryTable, MergesByEndpointAndChecksRelatesTo) {
    CDeviceTable table;
    table.AddProbe(kProbeId);
    Match cam{"urn:uuid:cam"};

    EXPECT_EQ(table.Take(ProbeMatches("urn:uuid:someone-else", {cam}), kEth0).outcome,
              Outcome::NotOurProbe);
    EXPECT_EQ(table.Take(ProbeMatches("", {cam}), kEth0).outcome, Outcome::NotOurProbe);
    EXPECT_TRUE(table.Devices().empty());

    Accepted first = table.Take(ProbeMatches(kProbeId, {cam}), kEth0);
    EXPECT_EQ(first.outcome, Outcome::Added);
    EXPECT_EQ(first.changed, std::vector<std::size_t>{0});
    EXPECT_EQ(table.Devices()[0].facts.name, "Cam");
    // The answer to a resent probe is no news.
    Accepted again = table.Take(ProbeMatches(kProbeId, {cam}), kEth0);
    EXPECT_EQ(again.outcome, Outcome::Unchanged);
    EXPECT_TRUE(again.changed.empty());

    // The same device over IPv6 on another interface: one device, its latest origin.
    const Origin v6{"fe80::1", "eth1", true};
    cam.xaddrs = "http://[fe80::1]/onvif/device_service";
    EXPECT_EQ(table.Take(ProbeMatches(kProbeId, {cam}), v6).outcome, Outcome::Updated);
    ASSERT_EQ(table.Devices().size(), 1u);
    EXPECT_EQ(table.Devices()[0].origin.interfaceName, "eth1");
    EXPECT_TRUE(table.Devices()[0].origin.otherSubnet);
    EXPECT_EQ(table.Devices()[0].xaddrs[0], cam.xaddrs);

    EXPECT_EQ(table.Take(Bye("urn:uuid:unknown"), kEth0).outcome, Outcome::UnknownBye);
    EXPECT_EQ(table.Take(Bye("urn:uuid:cam"), kEth0).outcome, Outcome::Updated);
    EXPECT_TRUE(table.Devices()[0].gone);
    // A Hello without scopes keeps what the ProbeMatch said.
    Match bare{"urn:uuid:cam"};
    bare.scopes = "";
    EXPECT_EQ(table.Take(Hello(bare), kEth0).outcome, Outcome::Updated);
    EXPECT_FALSE(table.Devices()[0].gone);
    EXPECT_EQ(table.Devices()[0].facts.hardware, "HW-1");

    EXPECT_EQ(table.Take("<junk", kEth0).outcome, Outcome::Unreadable);
    EXPECT_EQ(table.Devices().size(), 1u);
}

// 10,000 distinct endpoints announcing themselves fill the table to its bound and no further.
TEST(DiscoveryTable, TenThousandEndpointsAreBounded) {
    CDeviceTable table(1000);
    table.AddProbe(kProbeId);
    Outcome last = Outcome::Added;
    for (int i = 0; i < 10000; ++i)
        last = table.Take(Hello(Match{"urn:uuid:dev-" + std::to_string(i)}), kEth0).outcome;
    EXPECT_EQ(last, Outcome::Full);
    EXPECT_EQ(table.Devices().size(), 1000u);
    EXPECT_EQ(table.Dropped(), 9000u);
    // Known devices still update when the table is full.
    EXPECT_EQ(table.Take(Hello(Match{"urn:uuid:dev-7"}), {"10.0.0.7", "eth1", false}).outcome,
              Outcome::Updated);
}

// Our remembered probe ids are bounded; the oldest is forgotten first.
TEST(DiscoveryTable, ProbeIdsAreBounded) {
    CDeviceTable table;
    for (std::size_t i = 0; i <= kMaxProbeIds; ++i) table.AddProbe("urn:p" + std::to_string(i));
    EXPECT_FALSE(table.IsOurProbe("urn:p0"));
    EXPECT_TRUE(table.IsOurProbe("urn:p1"));
    EXPECT_TRUE(table.IsOurProbe("urn:p" + std::to_string(kMaxProbeIds)));
    EXPECT_FALSE(table.IsOurProbe(""));
}

TEST(DiscoverySubnet, ReplyAgainstInterfacePrefix) {
    IpAddress v6a;
    v6a.v6 = true;
    v6a.bytes = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    IpAddress v6b = v6a;
    v6b.bytes[15] = 9;
    IpAddress v6other = v6a;
    v6other.bytes[1] = 0x81;
    const struct {
        IpAddress reply, iface;
        unsigned prefix;
        bool inside;
    } kCases[] = {
        {Ipv4(192, 168, 1, 77), Ipv4(192, 168, 1, 10), 24, true},
        {Ipv4(192, 168, 2, 77), Ipv4(192, 168, 1, 10), 24, false},
        {Ipv4(10, 0, 0, 130), Ipv4(10, 0, 0, 10), 25, false},
        {Ipv4(10, 0, 0, 100), Ipv4(10, 0, 0, 10), 25, true},
        {Ipv4(10, 0, 0, 11), Ipv4(10, 0, 0, 10), 32, false},
        {Ipv4(8, 8, 8, 8), Ipv4(10, 0, 0, 10), 0, true},
        {Ipv4(10, 0, 0, 10), Ipv4(10, 0, 0, 10), 99, true},
        {v6b, v6a, 64, true},
        {v6other, v6a, 64, false},
        {v6b, v6a, 128, false},
        {Ipv4(254, 128, 0, 0), v6a, 0, false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(InSubnet(c.reply, c.iface, c.prefix), c.inside)
            << int(c.reply.bytes[0]) << "." << int(c.reply.bytes[2]) << "/" << c.prefix;
}
