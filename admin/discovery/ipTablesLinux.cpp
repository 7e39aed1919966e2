// The Linux part of TIpTables: the tables are read through rtnetlink, which
// needs no right; writes go to twl-route-helper, the one program that holds
// CAP_NET_ADMIN, started by StartWriting and released by StopWriting.
#include "admin/discovery/ipTables.h"

#include "common/formatting.h"
#include "common/latin1.h"

#include <QtEndian>
#include <algorithm>

#include <linux/if.h>
#include <linux/if_arp.h>

using routehelper::TReason;
using routehelper::TRequest;

namespace {

uint32_t MaskOf(int prefixLength)
{
    const uint32_t host = prefixLength <= 0 ? 0u : prefixLength >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefixLength);
    return qToBigEndian(host);
}

// Interface-type numbers (IANA ifType) of the link types that have one.
int32_t InterfaceTypeOf(unsigned arpType)
{
    switch (arpType) {
    case ARPHRD_ETHER:
    case ARPHRD_EETHER:
        return 6; // ethernetCsmacd
    case ARPHRD_LOOPBACK:
        return 24; // softwareLoopback
    case ARPHRD_X25:
        return 5; // rfc877x25
    case ARPHRD_IEEE802_TR:
    case ARPHRD_IEEE802:
        return 9; // iso88025TokenRing
    case ARPHRD_FDDI:
        return 15; // fddi
    case ARPHRD_LAPB:
        return 16; // lapb
    case ARPHRD_PPP:
        return 23; // ppp
    case ARPHRD_SLIP:
    case ARPHRD_CSLIP:
        return 28; // slip
    case ARPHRD_DLCI:
    case ARPHRD_FRAD:
        return 32; // frameRelay
    case ARPHRD_ARCNET:
        return 35; // arcnet
    case ARPHRD_ATM:
        return 37; // atm
    case ARPHRD_LOCALTLK:
        return 42; // localTalk
    case ARPHRD_HIPPI:
        return 47; // hippi
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_PRISM:
    case ARPHRD_IEEE80211_RADIOTAP:
        return 71; // ieee80211
    case ARPHRD_HDLC:
        return 118; // hdlc
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
        return 131; // tunnel
    case ARPHRD_IEEE1394:
        return 144; // ieee1394
    case ARPHRD_INFINIBAND:
        return 199; // infiniband
    case ARPHRD_IEEE802154:
        return 259; // ieee802154
    default:
        return 1; // other
    }
}

// The operational status numbering in which 5 means operational:
// 0 non-operational, 1 unreachable, 2 disconnected, 3 connecting,
// 4 connected, 5 operational.
int32_t OperStatusOf(uint8_t operState, unsigned flags)
{
    if (!(flags & IFF_UP))
        return 0;
    switch (operState) {
    case IF_OPER_UP:
        return 5;
    case IF_OPER_UNKNOWN:
        // Loopback and many virtual links never report a state of their own.
        return (flags & IFF_RUNNING) ? 5 : 2;
    case IF_OPER_DORMANT:
        return 3;
    case IF_OPER_DOWN:
    case IF_OPER_LOWERLAYERDOWN:
        return 2;
    default: // not present, testing
        return 0;
    }
}

} // namespace

std::optional<routehelper::tTABLES> TIpTables::ReadTables()
{
    routehelper::tTABLES tables;
    if (const int error = m_netlink.Read(routehelper::tsAll, tables); error < 0) {
        Fail(TReason::ReadFailed,
            QStringLiteral("network tables: %1")
                .arg(QString::fromStdString(routehelper::TRtNetlink::ErrorText(error))));
        return std::nullopt;
    }
    return tables;
}

std::optional<QList<tIFROW>> TIpTables::ReadInterfaceTable()
{
    routehelper::tTABLES tables;
    if (const int error = m_netlink.Read(routehelper::tsLinks, tables); error < 0) {
        Fail(TReason::ReadFailed,
            QStringLiteral("link table: %1").arg(QString::fromStdString(routehelper::TRtNetlink::ErrorText(error))));
        return std::nullopt;
    }
    QList<tIFROW> rows;
    for (const routehelper::tLINK& link : tables.links) {
        tIFROW row;
        row.index = link.index;
        row.name = FromWire(QByteArray::fromStdString(link.name));
        row.description = link.alias.empty() ? row.name : FromWire(QByteArray::fromStdString(link.alias));
        row.type = InterfaceTypeOf(link.arpType);
        row.operStatus = OperStatusOf(link.operState, link.flags);
        rows.append(row);
    }
    std::sort(rows.begin(), rows.end(), [](const tIFROW& a, const tIFROW& b) { return a.index < b.index; });
    return rows;
}

std::optional<tADDRTABLE> TIpTables::ReadAddressTable()
{
    routehelper::tTABLES tables;
    if (const int error = m_netlink.Read(routehelper::tsAddresses, tables); error < 0) {
        Fail(TReason::ReadFailed,
            QStringLiteral("address table: %1").arg(QString::fromStdString(routehelper::TRtNetlink::ErrorText(error))));
        return std::nullopt;
    }
    tADDRTABLE rows;
    for (const routehelper::tIFADDRESS& a : tables.addresses)
        rows.append({ a.address, MaskOf(a.prefixLength), a.interfaceIndex });
    return rows;
}

bool TIpTables::Send(const QString& what, const TRequest& request)
{
    const routehelper::TAnswer answer = m_helper.Ask(request);
    if (answer.reason == TReason::Ok)
        return true;
    if (answer.reason == TReason::NoHelper && !m_helper.Problem().isEmpty())
        return Fail(answer.reason, what + QStringLiteral(": ") + m_helper.Problem());
    return Fail(answer.reason, what + QStringLiteral(": ") + QString::fromStdString(answer.text));
}

bool TIpTables::StartWriting()
{
    return m_helper.Start();
}

void TIpTables::StopWriting()
{
    // A helper lost for good left its entries: one started now removes them
    // before it is released, so an exit still leaves the tables as before.
    if (m_writerLost && !m_helper.Running())
        m_helper.Start();
    m_helper.Stop();
    m_ownRoutes.clear();
    m_ownNeighbours.clear();
    m_writerLost = false;
}

QString TIpTables::WritingProblem() const
{
    return m_helper.Problem();
}

TReason TIpTables::WritingProblemReason() const
{
    return m_helper.ProblemReason();
}

TIpTables& SystemIpTables()
{
    static TIpTables tables;
    return tables;
}
