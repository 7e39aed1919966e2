#include "admin/routehelper/routeChecks.h"

#include <algorithm>
#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

namespace routehelper {

namespace {

uint32_t HostMaskOf(int prefixLength)
{
    return prefixLength <= 0 ? 0u : prefixLength >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefixLength);
}

// Whether address (network order) lies in prefix/length.
bool Within(uint32_t address, uint32_t prefix, int length)
{
    const uint32_t mask = HostMaskOf(length);
    return (ntohl(address) & mask) == (ntohl(prefix) & mask);
}

bool Owned(uint8_t protocol, uint32_t address, const TOwnTest& ours)
{
    return protocol == kRouteProtocol && ours && ours(address);
}

} // namespace

TReason CheckDestination(const tTABLES& t, uint32_t destination, const TOwnTest& ours)
{
    if (!IsUnicast(destination))
        return TReason::BadAddress;
    for (const tIFADDRESS& a : t.addresses) {
        if (a.address == destination)
            return TReason::OwnAddress;
    }
    for (const tROUTE& r : t.routes) {
        // Addresses the kernel takes as its own without an interface holding
        // them (a local route over a range).
        if (r.type == RTN_LOCAL && Within(destination, r.destination, r.prefixLength))
            return TReason::OwnAddress;
    }
    for (const tIFADDRESS& a : t.addresses) {
        // /31 and /32 have no network or broadcast address.
        if (a.prefixLength >= 31)
            continue;
        const uint32_t mask = HostMaskOf(a.prefixLength);
        const uint32_t network = ntohl(a.address) & mask;
        const uint32_t d = ntohl(destination);
        if (d == network || d == (network | ~mask) || (a.broadcast != 0 && a.broadcast == destination))
            return TReason::SubnetAddress;
    }
    for (const tROUTE& r : t.routes) {
        if (r.type == RTN_BROADCAST && r.prefixLength == kHostPrefixLength && r.destination == destination)
            return TReason::SubnetAddress;
    }
    for (const tROUTE& r : t.routes) {
        if (std::find(r.gateways.begin(), r.gateways.end(), destination) != r.gateways.end())
            return TReason::Gateway;
    }
    if (std::find(t.nextHopGateways.begin(), t.nextHopGateways.end(), destination) != t.nextHopGateways.end())
        return TReason::Gateway;
    for (const tNEIGHBOUR& n : t.neighbours) {
        if (n.address == destination && (n.state & NUD_PERMANENT) && !Owned(n.protocol, destination, ours))
            return TReason::PermanentEntry;
    }
    for (const tROUTE& r : t.routes) {
        if (r.table == RT_TABLE_MAIN && r.prefixLength == kHostPrefixLength && r.destination == destination
            && !Owned(r.protocol, destination, ours))
            return TReason::ForeignRoute;
    }
    return TReason::Ok;
}

TReason CheckInterface(const tTABLES& t, uint32_t interfaceIndex)
{
    const auto link
        = std::find_if(t.links.begin(), t.links.end(), [&](const tLINK& l) { return l.index == interfaceIndex; });
    if (interfaceIndex == 0 || link == t.links.end())
        return TReason::NoSuchInterface;
    if (!(link->flags & IFF_UP) || (link->flags & IFF_LOOPBACK) || link->arpType != ARPHRD_ETHER)
        return TReason::BadInterface;
    return TReason::Ok;
}

TReason CheckSource(const tTABLES& t, uint32_t source, uint32_t interfaceIndex)
{
    const bool held = std::any_of(t.addresses.begin(), t.addresses.end(),
        [&](const tIFADDRESS& a) { return a.address == source && a.interfaceIndex == interfaceIndex; });
    return held ? TReason::Ok : TReason::NotLocalAddress;
}

std::size_t TaggedEntries(const tTABLES& t)
{
    const auto routes
        = std::count_if(t.routes.begin(), t.routes.end(), [](const tROUTE& r) { return r.protocol == kRouteProtocol; });
    const auto neighbours = std::count_if(t.neighbours.begin(), t.neighbours.end(),
        [](const tNEIGHBOUR& n) { return n.protocol == kRouteProtocol && (n.state & NUD_PERMANENT); });
    return static_cast<std::size_t>(routes + neighbours);
}

} // namespace routehelper
