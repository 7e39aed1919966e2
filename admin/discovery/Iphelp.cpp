#include "admin/discovery/Iphelp.h"

#include "admin/discovery/ipTables.h"
#include "common/formatting.h"
#include "common/latin1.h"

#include <QStringList>
#include <algorithm>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

QList<tIPNODE>* LocalInterfaces = nullptr;
QList<tROUTENODE>* HostRoutes = nullptr;

namespace {

using routehelper::TReason;

// A lost helper is started again once a run; a second loss is left to show.
bool helperRestarted = false;
std::function<void()> routesChanged;

constexpr uint32_t kHostMask = 0xFFFFFFFFu;
using routehelper::kHostRouteMetric;

// inet_addr's reading, so odd texts get the same value everywhere; a text
// with a NUL in it would be cut short there, so it is no address at all.
uint32_t AddressOf(const QString& text)
{
    if (text.contains(QChar(0)))
        return kNoAddress;
    return inet_addr(ToWire(text).constData());
}

int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Writes the record's entry and route and notes in it what became of them.
void WriteRoute(tROUTENODE& r)
{
    const uint32_t server = AddressOf(r.Address);
    const uint32_t local = AddressOf(r.LocalAddress);
    TIpTables& tables = SystemIpTables();
    r.reason = TReason::Ok;
    r.detail.clear();
    auto note = [&r, &tables] {
        if (r.reason == TReason::Ok) {
            r.reason = tables.LastReason();
            r.detail = tables.LastError();
        }
    };
    // An entry that can't be parsed is not written (the route still is): no
    // failure to show, the kernel resolves the address instead.
    if (!r.MacAddress.isEmpty() && !tables.SetStaticArpEntry(server, r.MacAddress, local)
        && tables.LastReason() != TReason::BadMacAddress) {
        note();
        // The route would be refused for the same address.
        if (routehelper::IsDestinationRefusal(r.reason))
            return;
    }
    if (!tables.SetHostRouteEntry(server, kHostMask, local, local, kHostRouteMetric))
        note();
}

// The helper was found gone: started again once a run, with every route
// written anew (the new helper first removes what the lost one left);
// otherwise the servers show that their routes are gone.
void RecoverLostWriter()
{
    if (!HostRoutes)
        return;
    TIpTables& tables = SystemIpTables();
    if (!helperRestarted) {
        helperRestarted = true;
        if (tables.StartWriting()) {
            for (tROUTENODE& r : *HostRoutes)
                WriteRoute(r);
            if (routesChanged)
                routesChanged();
            return;
        }
    }
    for (tROUTENODE& r : *HostRoutes) {
        if (!routehelper::IsDestinationRefusal(r.reason)) {
            r.reason = TReason::NoHelper;
            r.detail = QString::fromLatin1(routehelper::ReasonText(TReason::NoHelper));
        }
    }
    if (routesChanged)
        routesChanged();
}

} // namespace

void LoadLocalInterfaces()
{
    // Loading again refreshes the interfaces but keeps the record of host
    // routes: a record dropped here would leave its route in the system.
    if (!HostRoutes)
        HostRoutes = new QList<tROUTENODE>;
    if (LocalInterfaces)
        LocalInterfaces->clear();
    else
        LocalInterfaces = new QList<tIPNODE>;

    TIpTables& tables = SystemIpTables();
    // The writer lives as long as the record of host routes.
    helperRestarted = false;
    tables.OnWriterLost(RecoverLostWriter);
    tables.StartWriting();
    const std::optional<QList<tIFROW>> interfaces = tables.GetInterfaceTable();
    if (!interfaces)
        return;
    const std::optional<tADDRTABLE> addresses = tables.GetAddressTable();
    if (!addresses)
        return;
    for (const tIFROW& i : *interfaces) {
        const auto first = std::find_if(
            addresses->cbegin(), addresses->cend(), [&](const tADDRROW& a) { return a.interfaceIndex == i.index; });
        if (first != addresses->cend())
            LocalInterfaces->append(
                { FormatIpAddress(first->address), i.description, i.type, i.operStatus, i.name, i.index });
    }
}

void ReleaseLocalInterfaces()
{
    delete LocalInterfaces;
    LocalInterfaces = nullptr;
    RemoveAllHostRoutes();
    delete HostRoutes;
    HostRoutes = nullptr;
    SystemIpTables().StopWriting();
}

bool AddHostRoute(const QString& localAddress, const QString& serverAddress, const QString& macAddress)
{
    // Without the record (before the load, after the release) a route written
    // now could never be removed again, so none is written.
    if (!HostRoutes)
        return false;
    tROUTENODE r;
    r.LocalAddress = localAddress;
    r.Address = serverAddress;
    r.MacAddress = macAddress;
    WriteRoute(r);
    // Recorded whatever became of it, so that a removal still cleans up and
    // the server's node can say why it has no route.
    HostRoutes->append(r);
    return true;
}

bool RemoveHostRoute(const QString& serverAddress)
{
    if (!HostRoutes)
        return false;
    const auto it = std::find_if(
        HostRoutes->begin(), HostRoutes->end(), [&](const tROUTENODE& r) { return r.Address == serverAddress; });
    if (it == HostRoutes->end())
        return false;
    TIpTables& tables = SystemIpTables();
    const uint32_t server = AddressOf(it->Address);
    tables.DeleteRoutesTo(server);
    tables.DeleteArpEntry(server, AddressOf(it->LocalAddress), it->MacAddress);
    HostRoutes->erase(it);
    return true;
}

bool RemoveAllHostRoutes()
{
    if (!HostRoutes)
        return true;
    // One request: the helper reads its tables once, however many servers.
    SystemIpTables().DeleteAllOwn();
    HostRoutes->clear();
    return true;
}

std::optional<routehelper::tMAC> ParseMacAddress(const QString& text)
{
    constexpr int kMacTextLength = 6 * 3 - 1; // "xx-xx-xx-xx-xx-xx"
    if (text.size() != kMacTextLength)
        return std::nullopt;
    routehelper::tMAC bytes {};
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && text[3 * i - 1] != u'-')
            return std::nullopt;
        const int high = HexValue(text[3 * i]);
        const int low = HexValue(text[3 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return bytes;
}

QString IphelpLastError()
{
    return SystemIpTables().LastError();
}

routehelper::TReason IphelpLastReason()
{
    return SystemIpTables().LastReason();
}

QString HostRouteProblem()
{
    return HostRoutes ? SystemIpTables().WritingProblem() : QString();
}

routehelper::TReason HostRouteProblemReason()
{
    return HostRoutes ? SystemIpTables().WritingProblemReason() : TReason::Ok;
}

const tROUTENODE* HostRouteOf(const QString& serverAddress)
{
    if (!HostRoutes)
        return nullptr;
    for (auto it = HostRoutes->crbegin(); it != HostRoutes->crend(); ++it) {
        if (it->Address == serverAddress)
            return &*it;
    }
    return nullptr;
}

QString HostRouteWarning(const QString& serverAddress)
{
    const tROUTENODE* r = HostRouteOf(serverAddress);
    if (!r || r->reason == TReason::Ok)
        return {};
    return QStringLiteral("No route written to %1: %2")
        .arg(serverAddress, QString::fromLatin1(routehelper::ReasonText(r->reason)));
}

int ServersWithoutRoute()
{
    if (!HostRoutes)
        return 0;
    QStringList seen;
    int count = 0;
    for (auto it = HostRoutes->crbegin(); it != HostRoutes->crend(); ++it) {
        if (seen.contains(it->Address))
            continue;
        seen << it->Address;
        if (it->reason != TReason::Ok)
            ++count;
    }
    return count;
}

void OnHostRoutesChanged(std::function<void()> handler)
{
    routesChanged = std::move(handler);
}
