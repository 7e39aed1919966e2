// The rules a route or entry must pass, on table snapshots made here: no
// namespace, no kernel. The same functions run in the program before it
// asks and in the helper before it writes.
#include "admin/routehelper/routeChecks.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

using namespace routehelper;

namespace {

uint32_t A(const char* text)
{
    return inet_addr(text);
}

constexpr uint32_t kLo = 1, kEth0 = 2, kEth1 = 3, kTun0 = 4, kDown = 5;

// A computer with eth0 10.61.0.10/24 (gateway 10.61.0.254, learnt), eth1
// 192.168.5.1/30, a tunnel and a link that is down, an administrator's
// static entry, a site's static /32 route, a multipath route, a route
// through a next-hop object, a local range, and a route and entry of its
// own helper (tagged) for 10.99.0.5.
tTABLES Computer()
{
    tTABLES t;
    t.links = {
        { kLo, "lo", "", ARPHRD_LOOPBACK, IFF_UP | IFF_LOOPBACK | IFF_RUNNING, 0 },
        { kEth0, "eth0", "", ARPHRD_ETHER, IFF_UP | IFF_RUNNING, 6 },
        { kEth1, "eth1", "Plant", ARPHRD_ETHER, IFF_UP | IFF_RUNNING, 6 },
        { kTun0, "tun0", "", ARPHRD_NONE, IFF_UP | IFF_RUNNING, 0 },
        { kDown, "eth2", "", ARPHRD_ETHER, 0, 2 },
    };
    t.addresses = {
        { A("127.0.0.1"), 8, 0, kLo },
        { A("10.61.0.10"), 24, A("10.61.0.255"), kEth0 },
        { A("192.168.5.1"), 30, 0, kEth1 },
        { A("10.55.0.1"), 24, A("10.55.0.127"), kTun0 }, // a broadcast of its own
        { A("172.20.0.1"), 31, 0, kDown },
    };
    auto route = [](const char* dst, int len, uint32_t table, uint8_t protocol, uint8_t type, uint32_t dev,
                     std::vector<uint32_t> gateways = {}) {
        return tROUTE { A(dst), len, table, protocol, type, dev, 0, std::move(gateways) };
    };
    t.routes = {
        route("0.0.0.0", 0, RT_TABLE_MAIN, RTPROT_DHCP, RTN_UNICAST, kEth0, { A("10.61.0.254") }),
        route("10.61.0.0", 24, RT_TABLE_MAIN, RTPROT_KERNEL, RTN_UNICAST, kEth0),
        route(
            "10.70.0.0", 16, RT_TABLE_MAIN, RTPROT_STATIC, RTN_UNICAST, kEth0, { A("10.61.0.250"), A("10.61.0.251") }),
        route("10.80.0.0", 16, 100, RTPROT_STATIC, RTN_UNICAST, kEth1, { A("192.168.5.2") }),
        route("10.99.0.9", 32, RT_TABLE_MAIN, RTPROT_STATIC, RTN_UNICAST, kEth0),
        route("10.99.0.10", 32, RT_TABLE_MAIN, kRouteProtocol, RTN_UNICAST, kEth0), // another user's helper
        route("10.99.0.5", 32, RT_TABLE_MAIN, kRouteProtocol, RTN_UNICAST, kEth0),
        route("10.98.0.0", 24, RT_TABLE_LOCAL, RTPROT_KERNEL, RTN_LOCAL, kLo),
        route("10.61.0.255", 32, RT_TABLE_LOCAL, RTPROT_KERNEL, RTN_BROADCAST, kEth0),
    };
    t.nextHopGateways = { A("10.61.0.253") };
    tMAC mac { 0x02, 0, 0x5e, 0x10, 0, 0x05 };
    t.neighbours = {
        { A("10.61.0.254"), kEth0, NUD_REACHABLE, 0, tMAC { 0x02, 0, 0, 0, 0, 0xfe } },
        { A("10.61.0.77"), kEth0, NUD_PERMANENT, 0, mac },
        { A("10.61.0.78"), kEth0, NUD_PERMANENT, kRouteProtocol, mac }, // another user's helper
        { A("10.99.0.5"), kEth0, NUD_PERMANENT, kRouteProtocol, mac },
        { A("10.61.0.40"), kEth0, NUD_STALE, 0, mac },
    };
    return t;
}

} // namespace

TEST(RouteChecks, DestinationsNoDeviceMayClaim)
{
    const tTABLES t = Computer();
    const TOwnTest ours = [](uint32_t a) { return a == A("10.99.0.5"); };
    const struct {
        const char* address;
        TReason reason;
    } rows[] = {
        { "10.61.0.30", TReason::Ok }, // a server on the subnet
        { "10.61.0.40", TReason::Ok }, // with a learnt entry, which may be replaced
        { "10.88.0.12", TReason::Ok }, // on a foreign subnet
        { "10.99.0.5", TReason::Ok }, // the asker's own route and entry, written again
        { "10.61.0.10", TReason::OwnAddress },
        { "10.55.0.1", TReason::OwnAddress }, // on another interface
        { "172.20.0.1", TReason::OwnAddress }, // on a link that is down
        { "10.98.0.7", TReason::OwnAddress }, // in a local range
        { "10.61.0.0", TReason::SubnetAddress },
        { "10.61.0.255", TReason::SubnetAddress },
        { "192.168.5.0", TReason::SubnetAddress },
        { "192.168.5.3", TReason::SubnetAddress },
        { "10.55.0.127", TReason::SubnetAddress }, // a configured broadcast address
        { "10.55.0.255", TReason::SubnetAddress },
        { "172.20.0.0", TReason::Ok }, // a /31 has neither
        { "10.61.0.254", TReason::Gateway }, // the default route's
        { "10.61.0.251", TReason::Gateway }, // one of a multipath route's
        { "192.168.5.2", TReason::Gateway }, // in another table
        { "10.61.0.253", TReason::Gateway }, // of a next-hop object
        { "10.61.0.77", TReason::PermanentEntry }, // an administrator's
        { "10.61.0.78", TReason::PermanentEntry }, // tagged, but not the asker's
        { "10.99.0.9", TReason::ForeignRoute }, // a site's static route
        { "10.99.0.10", TReason::ForeignRoute }, // tagged, but not the asker's
        { "0.0.0.0", TReason::BadAddress },
        { "0.1.2.3", TReason::BadAddress },
        { "127.0.0.1", TReason::BadAddress },
        { "127.1.2.3", TReason::BadAddress },
        { "224.0.0.1", TReason::BadAddress },
        { "239.255.255.250", TReason::BadAddress },
        { "240.0.0.1", TReason::BadAddress },
        { "255.255.255.255", TReason::BadAddress },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(CheckDestination(t, A(row.address), ours), row.reason);
    }
    // Without a claim of its own, the tagged route and entry are another's.
    EXPECT_EQ(CheckDestination(t, A("10.99.0.5"), {}), TReason::PermanentEntry);
    tTABLES routeOnly = t;
    routeOnly.neighbours.clear();
    EXPECT_EQ(CheckDestination(routeOnly, A("10.99.0.5"), {}), TReason::ForeignRoute);
    // A claim does not make an untagged entry the asker's.
    EXPECT_EQ(CheckDestination(t, A("10.61.0.77"), [](uint32_t) { return true; }), TReason::PermanentEntry);
    EXPECT_EQ(CheckDestination(t, A("10.99.0.9"), [](uint32_t) { return true; }), TReason::ForeignRoute);
}

TEST(RouteChecks, InterfacesAndSources)
{
    const tTABLES t = Computer();
    EXPECT_EQ(CheckInterface(t, kEth0), TReason::Ok);
    EXPECT_EQ(CheckInterface(t, kEth1), TReason::Ok);
    EXPECT_EQ(CheckInterface(t, kLo), TReason::BadInterface);
    EXPECT_EQ(CheckInterface(t, kTun0), TReason::BadInterface);
    EXPECT_EQ(CheckInterface(t, kDown), TReason::BadInterface);
    EXPECT_EQ(CheckInterface(t, 0), TReason::NoSuchInterface);
    EXPECT_EQ(CheckInterface(t, 99), TReason::NoSuchInterface);
    EXPECT_EQ(CheckSource(t, A("10.61.0.10"), kEth0), TReason::Ok);
    EXPECT_EQ(CheckSource(t, A("10.61.0.10"), kEth1), TReason::NotLocalAddress);
    EXPECT_EQ(CheckSource(t, A("10.61.0.11"), kEth0), TReason::NotLocalAddress);
}

TEST(RouteChecks, EveryRefusalOfTheDestinationRulesIsOneOfThem)
{
    for (TReason r : { TReason::BadAddress, TReason::OwnAddress, TReason::SubnetAddress, TReason::Gateway,
             TReason::PermanentEntry, TReason::ForeignRoute })
        EXPECT_TRUE(IsDestinationRefusal(r)) << ReasonText(r);
    for (TReason r : { TReason::Ok, TReason::NoHelper, TReason::SystemError, TReason::BadInterface,
             TReason::NotLocalAddress, TReason::BadMacAddress })
        EXPECT_FALSE(IsDestinationRefusal(r)) << ReasonText(r);
}
