#pragma once
// The computer's interface list and the host routes and static neighbour
// entries that the program puts into the system tables for its servers.
// Process-wide; user-interface thread only. Failures are results (false),
// never exceptions.
#include "admin/routehelper/routeProtocol.h"

#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

struct tIPNODE {
    QString Address; // dotted IPv4 address of the interface
    QString Description; // the interface's name, or its alias when set
    int32_t InterfaceType = 0; // 6 Ethernet, 24 software loopback, ...
    int32_t OperStatus = 0; // 5 operational
    QString Name; // the system's name of the interface ("eth0"), also when it has an alias
    uint32_t Index = 0; // the system's interface index
};

struct tROUTENODE {
    QString LocalAddress; // local interface through which the server is reached
    QString Address; // the server, the route's destination
    QString MacAddress; // "%02X-..." or empty when no neighbour entry was made
    // Whether the route (and entry) are in the tables: Ok when written, else
    // why not (refused by the rules, the helper missing or gone, ...), with
    // the text for the operator. Read by whoever reports the servers' state.
    routehelper::TReason reason = routehelper::TReason::Ok;
    QString detail;
};

// Created by LoadLocalInterfaces, released by ReleaseLocalInterfaces.
extern QList<tIPNODE>* LocalInterfaces;
extern QList<tROUTENODE>* HostRoutes;

void LoadLocalInterfaces();
void ReleaseLocalInterfaces();
// Writes nothing for an address no device may claim (this computer's own,
// a subnet's network or broadcast address, a gateway, one with someone
// else's static entry or host route); the record then carries the reason.
bool AddHostRoute(const QString& localAddress, const QString& serverAddress, const QString& macAddress);
// Removes only what this program wrote for the address.
bool RemoveHostRoute(const QString& serverAddress);
bool RemoveAllHostRoutes();

// Six bytes from exactly "XX-XX-XX-XX-XX-XX" (hex digits of either case).
std::optional<routehelper::tMAC> ParseMacAddress(const QString& text);

// The route state of a server, from the latest record of its address: the
// record, or null when none was added. For a node's mark, the status line
// and a report of the servers.
const tROUTENODE* HostRouteOf(const QString& serverAddress);
// "No route written to a.b.c.d: <why>"; empty when its route was written or
// it has no record.
QString HostRouteWarning(const QString& serverAddress);
// How many server addresses are recorded without their route.
int ServersWithoutRoute();
// Called after the route helper was found gone and, once a run, started
// again with every server's route written anew: the states have changed.
void OnHostRoutesChanged(std::function<void()> handler);

// Why the latest table operation behind these calls failed, for logs; empty
// after a success. AddHostRoute succeeds whatever the system said, so its
// refusals show only here.
QString IphelpLastError();
// The same as a code (routehelper::ReasonText gives its fixed text); Ok
// after a success.
routehelper::TReason IphelpLastReason();

// Why host routes and neighbour entries can't be written (the helper that
// writes them is missing, may not be run by this user, or lacks its right),
// for a hint to the operator; empty when they can, and before the load.
QString HostRouteProblem();
// The same as a code: NotPermitted when this user is not in the helper's
// group; Ok when routes can be written.
routehelper::TReason HostRouteProblemReason();
