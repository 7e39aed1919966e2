#pragma once
// The rules by which a host route or a static neighbour entry may be
// written, as pure functions of a snapshot of the tables. The program
// applies them before it asks the helper, and the helper again before it
// writes, since a group member can talk to the helper without the program.
//
// Device answers are untrusted: a device that answers the search with the
// address of the computer's gateway must not get a route and a static entry
// that send the computer's traffic to it.
#include "admin/routehelper/rtnetlink.h"

#include <functional>

namespace routehelper {

// True when the asker wrote a route or entry for the address itself, so
// that its own entries (tagged kRouteProtocol) don't count as another's.
using TOwnTest = std::function<bool(uint32_t address)>;

// Why no route or entry may be written for destination, or Ok:
// - BadAddress: not unicast (0/8, 127/8, 224 and up);
// - OwnAddress: one of this computer's addresses (also a local route's);
// - SubnetAddress: the network or broadcast address of a local subnet;
// - Gateway: a next hop of any route;
// - PermanentEntry: it has a PERMANENT neighbour entry the asker did not write;
// - ForeignRoute: it has a /32 route in the main table the asker did not write.
TReason CheckDestination(const tTABLES& tables, uint32_t destination, const TOwnTest& ours);

// NoSuchInterface, or BadInterface when it is down, a loopback or not
// Ethernet; Ok otherwise.
TReason CheckInterface(const tTABLES& tables, uint32_t interfaceIndex);

// NotLocalAddress unless source is an address of that interface.
TReason CheckSource(const tTABLES& tables, uint32_t source, uint32_t interfaceIndex);

// Routes and static neighbour entries tagged kRouteProtocol, of every user's
// helper: what kMaxEntriesInAll bounds.
std::size_t TaggedEntries(const tTABLES& tables);

} // namespace routehelper
