/*
 * Reads this computer's interface and address tables and asks a separate helper to add or remove
 * host routes and neighbour entries. Each public call starts by clearing the last error, and each
 * refusal records a reason and a text through Fail. The addresses it added are tracked, and the
 * tracking is dropped when the helper is lost.
 */
#include "admin/discovery/ipTables.h"

#include "admin/discovery/Iphelp.h"
#include "admin/routehelper/routeChecks.h"
#include "common/formatting.h"

#include <QCoreApplication>
#include <QtEndian>
#include <algorithm>
#include <bit>

using routehelper::TReason;

std::optional<tADDRROW> FindLocalAddress(const std::optional<tADDRTABLE>& table, uint32_t address)
{
    // With no table or no address, nothing is found; otherwise the first row with that address is
    // returned.
    if (!table || address == kNoAddress)
        return std::nullopt;
    for (const tADDRROW& row : *table) {
        if (row.address == address)
            return row;
    }
    return std::nullopt;
}

TIpTables::TIpTables()
{
    // Registered at construction, so a lost helper is handled even before the first request.
    m_helper.OnLost([this] { WriterLost(); });
}

TIpTables::~TIpTables() = default;

bool TIpTables::Fail(TReason reason, const QString& details)
{
    // Callers return its result directly, so a refusal always leaves both a reason and a text.
    m_lastReason = reason;
    m_lastError = details;
    return false;
}

void TIpTables::ClearError()
{
    m_lastReason = TReason::Ok;
    m_lastError.clear();
}

std::optional<QList<tIFROW>> TIpTables::GetInterfaceTable()
{
    ClearError();
    return ReadInterfaceTable();
}

std::optional<tADDRTABLE> TIpTables::GetAddressTable()
{
    ClearError();
    std::optional<tADDRTABLE> table = ReadAddressTable();
    if (table) {
        std::sort(table->begin(), table->end(), [](const tADDRROW& a, const tADDRROW& b) {
            const uint32_t x = qFromBigEndian(a.address), y = qFromBigEndian(b.address);
            return x != y ? x < y : a.interfaceIndex < b.interfaceIndex;
        });
    }
    return table;
}

std::optional<tADDRROW> TIpTables::FindInterfaceOf(uint32_t localAddress)
{
    const std::optional<tADDRTABLE> table = GetAddressTable();
    if (!table)
        return std::nullopt;
    std::optional<tADDRROW> row = FindLocalAddress(table, localAddress);
    if (!row)
        Fail(TReason::NotLocalAddress,
            QStringLiteral("%1 is not an address of this computer").arg(FormatIpAddress(localAddress)));
    return row;
}

bool TIpTables::Permitted(const QString& what, uint32_t destination, uint32_t interfaceIndex)
{
    const std::optional<routehelper::tTABLES> tables = ReadTables();
    if (!tables)
        return false;
    TReason reason = routehelper::CheckInterface(*tables, interfaceIndex);
    // The destination is checked only when the interface is allowed; the first refusal found is
    // the one reported.
    if (reason == TReason::Ok)
        reason = routehelper::CheckDestination(*tables, destination, [this](uint32_t a) { return Ours(a); });
    if (reason != TReason::Ok)
        return Fail(reason, what + QStringLiteral(" refused: ") + QString::fromLatin1(routehelper::ReasonText(reason)));
    return true;
}

bool TIpTables::SetHostRouteEntry(
    uint32_t destination, uint32_t mask, uint32_t nextHop, uint32_t localAddress, uint32_t metric)
{
    ClearError();
    if (destination == kNoAddress || localAddress == kNoAddress)
        return Fail(TReason::BadAddress, QStringLiteral("route refused: destination or local address is no address"));
    if (nextHop == kNoAddress || nextHop == 0)
        return Fail(TReason::BadNextHop, QStringLiteral("route refused: no next hop"));
    if ((destination & mask) != destination)
        return Fail(TReason::BadMask,
            QStringLiteral("route refused: destination %1 has bits outside the mask %2")
                .arg(FormatIpAddress(destination), FormatIpAddress(mask)));
    const std::optional<tADDRROW> local = FindInterfaceOf(localAddress);
    if (!local)
        return false;
    // The next hop must be on the same subnet as the chosen local address, using that interface's
    // own mask.
    if ((nextHop & local->mask) != (localAddress & local->mask))
        return Fail(TReason::BadNextHop,
            QStringLiteral("route refused: next hop %1 is outside the subnet of %2")
                .arg(FormatIpAddress(nextHop), FormatIpAddress(localAddress)));
    const int prefix = std::countl_one(qFromBigEndian(mask));
    if (prefix < 32 && qToBigEndian(~(0xFFFFFFFFu >> prefix)) != mask)
        return Fail(
            TReason::BadMask, QStringLiteral("route refused: mask %1 is not contiguous").arg(FormatIpAddress(mask)));
    const QString what = QStringLiteral("route %1").arg(FormatIpAddress(destination));
    if (!Permitted(what, destination, local->interfaceIndex))
        return false;
    routehelper::TRequest request { routehelper::TCommand::Route };
    request.address = destination;
    request.prefixLength = prefix;
    request.interfaceIndex = local->interfaceIndex;
    request.source = localAddress;
    // Directly attached: the server answers on the link itself.
    request.nextHop = nextHop == localAddress ? 0 : nextHop;
    request.metric = metric;
    if (!Send(what, request))
        return false;
    // Recorded only after the helper has accepted the route.
    m_ownRoutes.insert(destination);
    return true;
}

bool TIpTables::DeleteRoutesTo(uint32_t address)
{
    ClearError();
    if (address == kNoAddress)
        return Fail(TReason::BadAddress, QStringLiteral("route removal refused: no address"));
    routehelper::TRequest request { routehelper::TCommand::DelRoutes };
    request.address = address;
    const bool removed = Send(QStringLiteral("routes to %1").arg(FormatIpAddress(address)), request);
    // An address the helper reports as not found is dropped from the tracking too, since nothing
    // is left there.
    if (removed || m_lastReason == TReason::NotFound)
        m_ownRoutes.remove(address);
    return removed;
}

bool TIpTables::SetStaticArpEntry(uint32_t address, const QString& macText, uint32_t localAddress)
{
    ClearError();
    if (address == kNoAddress || address == 0)
        return Fail(TReason::BadAddress, QStringLiteral("neighbour entry refused: no address"));
    const std::optional<tADDRROW> local = FindInterfaceOf(localAddress);
    if (!local)
        return false;
    const std::optional<routehelper::tMAC> mac = ParseMacAddress(macText);
    if (!mac)
        return Fail(TReason::BadMacAddress,
            QStringLiteral("neighbour entry refused: \"%1\" is not a MAC address").arg(macText));
    const QString what = QStringLiteral("neighbour %1").arg(FormatIpAddress(address));
    if (!Permitted(what, address, local->interfaceIndex))
        return false;
    routehelper::TRequest request { routehelper::TCommand::Neigh };
    request.address = address;
    request.interfaceIndex = local->interfaceIndex;
    request.mac = *mac;
    if (!Send(what, request))
        return false;
    m_ownNeighbours.insert(address);
    return true;
}

bool TIpTables::DeleteArpEntry(uint32_t address, uint32_t /*localAddress*/, const QString& /*macText*/)
{
    ClearError();
    if (address == kNoAddress || address == 0)
        return Fail(TReason::BadAddress, QStringLiteral("neighbour removal refused: no address"));
    routehelper::TRequest request { routehelper::TCommand::DelNeigh };
    request.address = address;
    const bool removed = Send(QStringLiteral("neighbour %1").arg(FormatIpAddress(address)), request);
    if (removed || m_lastReason == TReason::NotFound)
        m_ownNeighbours.remove(address);
    return removed;
}

bool TIpTables::DeleteAllOwn()
{
    ClearError();
    const bool removed = Send(QStringLiteral("all routes"), { routehelper::TCommand::Clear });
    // On failure the tracking is kept, because some entries may still exist.
    if (removed) {
        m_ownRoutes.clear();
        m_ownNeighbours.clear();
    }
    return removed;
}

void TIpTables::WriterLost()
{
    // What the lost helper wrote is removed by the next one it starts.
    m_ownRoutes.clear();
    m_ownNeighbours.clear();
    m_writerLost = true;
    // Queued on the application object, so the owner's handler runs later from the event loop
    // rather than inside the helper's notice. With no application object, only the state is reset.
    if (m_onWriterLost && QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), m_onWriterLost, Qt::QueuedConnection);
}
