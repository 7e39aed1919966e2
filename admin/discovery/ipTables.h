#pragma once
// The system's IPv4 interface, address, route and neighbour tables, as far as
// the host routes of the program need them. Addresses and masks are 32-bit
// values in network byte order, as inet_addr gives them; all bits set is the
// "no address" value.
//
// One class for every system, as Qt does it: what needs no system call (the
// checks of every request, the rules of routeChecks.h over a snapshot of the
// tables, the record of what this program wrote) is written once in
// ipTables.cpp; reading the tables and writing them is the platform's file,
// chosen at build time (ipTablesLinux.cpp: rtnetlink reads, writes through
// twl-route-helper).
#include "admin/discovery/ipTablesHelper.h"
#include "admin/routehelper/routeProtocol.h"
#include "admin/routehelper/rtnetlink.h"

#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

inline constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

// One row of the interface table.
struct tIFROW {
    uint32_t index = 0;
    QString name; // the system's name
    QString description; // the alias when one is set, else the name
    int32_t type = 0; // interface-type numbering: 6 Ethernet, 24 software loopback, 1 other
    int32_t operStatus = 0; // 0 non-operational .. 5 operational
};

// One row of the IPv4 address table.
struct tADDRROW {
    uint32_t address = 0;
    uint32_t mask = 0;
    uint32_t interfaceIndex = 0;
};

// The address table in its sorted order: by the numeric value of the address,
// lowest first (10.0.0.2 before 10.0.0.10 before 127.0.0.1); rows with the
// same address by interface index. An interface's "first address" is so the
// lowest one it holds, whatever order the system keeps them in.
using tADDRTABLE = QList<tADDRROW>;

// The first row of table whose address is address; none when the table is
// missing or address is the "no address" value.
std::optional<tADDRROW> FindLocalAddress(const std::optional<tADDRTABLE>& table, uint32_t address);

class TIpTables {
public:
    TIpTables();
    ~TIpTables();
    TIpTables(const TIpTables&) = delete;
    TIpTables& operator=(const TIpTables&) = delete;

    // Every operation reports failure by its result and leaves the reason in
    // LastReason() (a code, routehelper::ReasonText gives its text) and
    // LastError() (the text with the details, for the operator); each
    // operation clears both when it starts.
    std::optional<QList<tIFROW>> GetInterfaceTable();
    std::optional<tADDRTABLE> GetAddressTable();
    // Refused before anything is written when the destination is one that no
    // device may claim (routeChecks.h); the helper allows only /32 routes,
    // directly attached (nextHop = localAddress), metric 20.
    bool SetHostRouteEntry(
        uint32_t destination, uint32_t mask, uint32_t nextHop, uint32_t localAddress, uint32_t metric);
    // This program's own routes to the address; false when it has none.
    bool DeleteRoutesTo(uint32_t address);
    // A MAC text that ParseMacAddress refuses writes no entry.
    bool SetStaticArpEntry(uint32_t address, const QString& macText, uint32_t localAddress);
    // This program's own entry for the address, on the interface it was
    // written on: neither localAddress nor macText is needed to find it.
    bool DeleteArpEntry(uint32_t address, uint32_t localAddress, const QString& macText);
    // Every route and entry this program wrote, in one request.
    bool DeleteAllOwn();

    const QString& LastError() const { return m_lastError; }
    routehelper::TReason LastReason() const { return m_lastReason; }

    // Writing needs a right the program itself does not hold: the writes go
    // to a helper, started here and ended in StopWriting. Without one every
    // write fails and reading goes on.
    bool StartWriting();
    void StopWriting();
    // Why writes can't be made, for the operator; empty when they can.
    QString WritingProblem() const;
    routehelper::TReason WritingProblemReason() const;
    // Called from the event loop when the writer was found gone while the
    // program runs (it died or stopped answering); until it is started
    // again every write fails with NoHelper.
    void OnWriterLost(std::function<void()> handler) { m_onWriterLost = std::move(handler); }

private:
    // The platform's part (ipTablesLinux.cpp). Each returns its result and
    // calls Fail() with the reason and its details on failure.
    std::optional<QList<tIFROW>> ReadInterfaceTable();
    std::optional<tADDRTABLE> ReadAddressTable(); // any order
    std::optional<routehelper::tTABLES> ReadTables();
    bool Send(const QString& what, const routehelper::TRequest& request);
    void WriterLost();

    bool Fail(routehelper::TReason reason, const QString& details);
    void ClearError();
    std::optional<tADDRROW> FindInterfaceOf(uint32_t localAddress);
    // The rules every written route and entry passes, on the tables as they
    // are now.
    bool Permitted(const QString& what, uint32_t destination, uint32_t interfaceIndex);
    bool Ours(uint32_t address) const { return m_ownRoutes.contains(address) || m_ownNeighbours.contains(address); }

    routehelper::TRtNetlink m_netlink;
    TRouteHelperLink m_helper;
    // What this program wrote, so that its own entries don't count as
    // someone else's in the rules.
    QSet<uint32_t> m_ownRoutes;
    QSet<uint32_t> m_ownNeighbours;
    std::function<void()> m_onWriterLost;
    bool m_writerLost = false;
    // The one store of the latest reason on this side.
    QString m_lastError;
    routehelper::TReason m_lastReason = routehelper::TReason::Ok;
};

// The tables of this system, created on first use; user-interface thread only.
TIpTables& SystemIpTables();
