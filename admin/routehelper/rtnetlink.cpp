/*
 * Reads the kernel's IPv4 link, address, route, next-hop and neighbour tables over one libmnl
 * rtnetlink socket, and writes and deletes the helper's host routes and neighbour entries. Read
 * builds one dump request per asked table set and hands it to Dump. Dump runs each received batch
 * through OnDumpMessage, which picks a Read* parser by table set, and appends the collected part
 * only when the dump ends without error. Writes build one request in a stack buffer and go through
 * Execute, which waits for the kernel's acknowledgement. Read and Execute both open the socket
 * when none is open. The socket, its port id and the sequence counter are shared by every request,
 * and each request takes the next sequence number.
 */
#include "admin/routehelper/rtnetlink.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <libmnl/libmnl.h>
#include <linux/capability.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/neighbour.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace routehelper {

namespace {

// After this many interrupted attempts in a row, Dump gives up and returns -EINTR.
constexpr int kDumpAttempts = 3;
// Room for the largest message a dump sends in one read.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;
// Header zeroes exactly this many bytes, so every buffer passed to it must be at least this large;
// it holds one header, one family header and a few attributes.
constexpr std::size_t kRequestBufferSize = 512;
// Room for the acknowledgements Execute reads, which are error messages that may quote the
// request.
constexpr std::size_t kAnswerBufferSize = 8192;

// The attributes of one message by type; those of an unexpected size are
// left out, so a reader never takes a short payload for an address.
template <int Max> struct tATTRS {
    // Indexed by attribute type from 0 to Max; null where the message had none. A type that
    // appears twice keeps its last occurrence, because CollectAttribute overwrites.
    const nlattr* at[Max + 1] {};

    // A type above Max yields null instead of reading past the array.
    const nlattr* operator[](int type) const { return type <= Max ? at[type] : nullptr; }
    // MNL_TYPE_U32 validation demands a payload of exactly four bytes; anything else reads as
    // absent.
    std::optional<uint32_t> U32(int type) const
    {
        const nlattr* a = (*this)[type];
        if (!a || mnl_attr_validate(a, MNL_TYPE_U32) < 0)
            return std::nullopt;
        return mnl_attr_get_u32(a);
    }
    // The payload is copied with memcpy because it need not be aligned; the value stays in network
    // byte order.
    std::optional<uint32_t> Ipv4(int type) const
    {
        const nlattr* a = (*this)[type];
        if (!a || mnl_attr_get_payload_len(a) != 4)
            return std::nullopt;
        uint32_t value;
        std::memcpy(&value, mnl_attr_get_payload(a), 4);
        return value;
    }
    // An absent or unterminated string yields the empty string.
    std::string Text(int type) const
    {
        const nlattr* a = (*this)[type];
        if (!a || mnl_attr_validate(a, MNL_TYPE_NUL_STRING) < 0)
            return {};
        return mnl_attr_get_str(a);
    }
};

// Callback for mnl_attr_parse. Types above Max are ignored rather than refused, and it always
// answers MNL_CB_OK, so one unknown attribute does not end the walk.
template <int Max> int CollectAttribute(const nlattr* a, void* data)
{
    const int type = mnl_attr_get_type(a);
    if (type <= Max)
        static_cast<tATTRS<Max>*>(data)->at[type] = a;
    return MNL_CB_OK;
}

// headerSize is the family header that follows nlmsghdr, where the attributes begin. The result of
// mnl_attr_parse is not checked, so attributes met before a malformed one are still kept.
template <int Max> tATTRS<Max> Attributes(const nlmsghdr* nlh, std::size_t headerSize)
{
    tATTRS<Max> attrs;
    mnl_attr_parse(nlh, static_cast<unsigned>(headerSize), CollectAttribute<Max>, &attrs);
    return attrs;
}

void ReadLink(const nlmsghdr* nlh, tTABLES& t)
{
    // Messages of another type, or too short to hold the family header, are skipped without error.
    if (nlh->nlmsg_type != RTM_NEWLINK || mnl_nlmsg_get_payload_len(nlh) < sizeof(ifinfomsg))
        return;
    const auto* ifi = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(nlh));
    const auto attrs = Attributes<IFLA_MAX>(nlh, sizeof(ifinfomsg));
    tLINK link;
    link.index = static_cast<uint32_t>(ifi->ifi_index);
    link.name = attrs.Text(IFLA_IFNAME);
    link.alias = attrs.Text(IFLA_IFALIAS);
    link.arpType = ifi->ifi_type;
    link.flags = ifi->ifi_flags;
    // operState stays 0 unless the attribute is a valid single byte.
    if (const nlattr* a = attrs[IFLA_OPERSTATE]; a && mnl_attr_validate(a, MNL_TYPE_U8) == 0)
        link.operState = mnl_attr_get_u8(a);
    t.links.push_back(std::move(link));
}

void ReadAddress(const nlmsghdr* nlh, tTABLES& t)
{
    if (nlh->nlmsg_type != RTM_NEWADDR || mnl_nlmsg_get_payload_len(nlh) < sizeof(ifaddrmsg))
        return;
    const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(nlh));
    if (ifa->ifa_family != AF_INET)
        return;
    const auto attrs = Attributes<IFA_MAX>(nlh, sizeof(ifaddrmsg));
    // The local address; IFA_ADDRESS is the peer's on a point-to-point link.
    std::optional<uint32_t> local = attrs.Ipv4(IFA_LOCAL);
    if (!local)
        local = attrs.Ipv4(IFA_ADDRESS);
    if (!local)
        return;
    tIFADDRESS row;
    row.address = *local;
    row.prefixLength = ifa->ifa_prefixlen;
    // A missing broadcast attribute is stored as 0, as tIFADDRESS documents.
    row.broadcast = attrs.Ipv4(IFA_BROADCAST).value_or(0);
    row.interfaceIndex = ifa->ifa_index;
    t.addresses.push_back(row);
}

// The gateways of a multipath route's next hops.
void ReadMultipath(const nlattr* multipath, tROUTE& route)
{
    // Walks the rtnexthop entries packed in the attribute: each is a header followed by its own
    // attributes up to rtnh_len. Example: two next hops of 16 bytes each (8-byte header plus an
    // 8-byte gateway attribute) give left 32; the first step leaves 16, and the second step of 16
    // is not less than left, so the walk ends. An entry claiming fewer bytes than its header, or
    // more than remain, ends the walk.
    const auto* p = static_cast<const char*>(mnl_attr_get_payload(multipath));
    std::size_t left = mnl_attr_get_payload_len(multipath);
    while (left >= sizeof(rtnexthop)) {
        rtnexthop nh;
        std::memcpy(&nh, p, sizeof nh);
        if (nh.rtnh_len < sizeof(rtnexthop) || nh.rtnh_len > left)
            return;
        // The first next hop's interface is used only when RTA_OIF gave none.
        if (route.interfaceIndex == 0)
            route.interfaceIndex = static_cast<uint32_t>(nh.rtnh_ifindex);
        // The next hop's own attributes follow its header.
        std::size_t at = RTNH_ALIGN(sizeof(rtnexthop));
        while (at + sizeof(nlattr) <= nh.rtnh_len) {
            nlattr a;
            std::memcpy(&a, p + at, sizeof a);
            if (a.nla_len < sizeof(nlattr) || at + a.nla_len > nh.rtnh_len)
                break;
            // NLA_TYPE_MASK strips the nested and byte-order flag bits; only a gateway of exactly
            // four bytes is taken.
            if ((a.nla_type & NLA_TYPE_MASK) == RTA_GATEWAY && a.nla_len == sizeof(nlattr) + 4) {
                uint32_t gateway;
                std::memcpy(&gateway, p + at + sizeof(nlattr), 4);
                route.gateways.push_back(gateway);
            }
            at += NLA_ALIGN(a.nla_len);
        }
        const std::size_t step = RTNH_ALIGN(nh.rtnh_len);
        // The last entry may lack trailing padding, so a step reaching or passing the end stops
        // here rather than underflowing left.
        if (step >= left)
            return;
        p += step;
        left -= step;
    }
}

void ReadRoute(const nlmsghdr* nlh, tTABLES& t)
{
    if (nlh->nlmsg_type != RTM_NEWROUTE || mnl_nlmsg_get_payload_len(nlh) < sizeof(rtmsg))
        return;
    const auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(nlh));
    if (rtm->rtm_family != AF_INET)
        return;
    const auto attrs = Attributes<RTA_MAX>(nlh, sizeof(rtmsg));
    tROUTE route;
    // Without RTA_DST the route is a default route, destination 0 with prefix 0.
    route.destination = attrs.Ipv4(RTA_DST).value_or(0);
    route.prefixLength = rtm->rtm_dst_len;
    // rtm_table has only eight bits, so the 32-bit RTA_TABLE attribute wins whenever it is
    // present.
    route.table = attrs.U32(RTA_TABLE).value_or(rtm->rtm_table);
    route.protocol = rtm->rtm_protocol;
    route.type = rtm->rtm_type;
    route.interfaceIndex = attrs.U32(RTA_OIF).value_or(0);
    route.metric = attrs.U32(RTA_PRIORITY).value_or(0);
    if (const std::optional<uint32_t> gateway = attrs.Ipv4(RTA_GATEWAY))
        route.gateways.push_back(*gateway);
    if (const nlattr* multipath = attrs[RTA_MULTIPATH])
        ReadMultipath(multipath, route);
    t.routes.push_back(std::move(route));
}

// Only a next-hop object's IPv4 gateway is kept; objects without a gateway attribute add nothing.
void ReadNextHop(const nlmsghdr* nlh, tTABLES& t)
{
    if (nlh->nlmsg_type != RTM_NEWNEXTHOP || mnl_nlmsg_get_payload_len(nlh) < sizeof(nhmsg))
        return;
    const auto* nhm = static_cast<const nhmsg*>(mnl_nlmsg_get_payload(nlh));
    if (nhm->nh_family != AF_INET)
        return;
    const auto attrs = Attributes<NHA_MAX>(nlh, sizeof(nhmsg));
    if (const std::optional<uint32_t> gateway = attrs.Ipv4(NHA_GATEWAY))
        t.nextHopGateways.push_back(*gateway);
}

void ReadNeighbour(const nlmsghdr* nlh, tTABLES& t)
{
    if (nlh->nlmsg_type != RTM_NEWNEIGH || mnl_nlmsg_get_payload_len(nlh) < sizeof(ndmsg))
        return;
    const auto* ndm = static_cast<const ndmsg*>(mnl_nlmsg_get_payload(nlh));
    if (ndm->ndm_family != AF_INET)
        return;
    const auto attrs = Attributes<NDA_MAX>(nlh, sizeof(ndmsg));
    // An entry without a valid four-byte destination is skipped entirely.
    const std::optional<uint32_t> address = attrs.Ipv4(NDA_DST);
    if (!address)
        return;
    tNEIGHBOUR n;
    n.address = *address;
    n.interfaceIndex = static_cast<uint32_t>(ndm->ndm_ifindex);
    n.state = ndm->ndm_state;
    if (const nlattr* a = attrs[NDA_PROTOCOL]; a && mnl_attr_validate(a, MNL_TYPE_U8) == 0)
        n.protocol = mnl_attr_get_u8(a);
    // The MAC is kept only when the link-layer address is exactly sizeof(tMAC) bytes; otherwise
    // mac stays empty.
    if (const nlattr* a = attrs[NDA_LLADDR]; a && mnl_attr_get_payload_len(a) == sizeof(tMAC)) {
        tMAC mac;
        std::memcpy(mac.data(), mnl_attr_get_payload(a), mac.size());
        n.mac = mac;
    }
    t.neighbours.push_back(n);
}

// tableSet is the single set this dump was asked for, and tables points to Dump's per-attempt
// part, not to the caller's tables.
struct tDUMP {
    unsigned tableSet;
    tTABLES* tables;
};

int OnDumpMessage(const nlmsghdr* nlh, void* data)
{
    auto* d = static_cast<tDUMP*>(data);
    // Read always passes one set bit; a combined value would match no case and read nothing.
    switch (d->tableSet) {
    case tsLinks:
        ReadLink(nlh, *d->tables);
        break;
    case tsAddresses:
        ReadAddress(nlh, *d->tables);
        break;
    case tsRoutes:
        // The next-hop dump is sent under tsRoutes too, so the message type decides the parser.
        if (nlh->nlmsg_type == RTM_NEWNEXTHOP)
            ReadNextHop(nlh, *d->tables);
        else
            ReadRoute(nlh, *d->tables);
        break;
    case tsNeighbours:
        ReadNeighbour(nlh, *d->tables);
        break;
    }
    return MNL_CB_OK;
}

nlmsghdr* Header(char* buffer, uint16_t type, uint16_t flags, uint32_t sequence)
{
    // Zeroing the whole buffer leaves every unset header field and all padding at zero.
    // mnl_nlmsg_put_header sets the length to the bare header, and each later put grows it.
    std::memset(buffer, 0, kRequestBufferSize);
    nlmsghdr* nlh = mnl_nlmsg_put_header(buffer);
    nlh->nlmsg_type = type;
    nlh->nlmsg_flags = flags;
    nlh->nlmsg_seq = sequence;
    return nlh;
}

template <typename T> T* ExtraHeader(nlmsghdr* nlh)
{
    // Must be called right after Header and before any attribute, since it is placed at the
    // current end of the message.
    return static_cast<T*>(mnl_nlmsg_put_extra_header(nlh, sizeof(T)));
}

// Reads to the end of a dump that was cut short; false when the socket failed.
bool DrainDump(mnl_socket* socket, std::vector<char>& buffer)
{
    // Reads batches until one holds NLMSG_DONE or NLMSG_ERROR, without checking sequence numbers.
    // A failed or empty read returns false.
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
        if (n <= 0)
            return false;
        int left = static_cast<int>(n);
        for (auto* nlh = reinterpret_cast<const nlmsghdr*>(buffer.data()); mnl_nlmsg_ok(nlh, left);
             nlh = mnl_nlmsg_next(nlh, &left)) {
            if (nlh->nlmsg_type == NLMSG_DONE || nlh->nlmsg_type == NLMSG_ERROR)
                return true;
        }
    }
}

} // namespace

bool HoldsNetAdmin()
{
    // Version 3 uses two 32-bit data words; pid 0 asks about the calling thread. CAP_NET_ADMIN is
    // 12, so the test is bit 12 of data[0].effective.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    // A failed capget is reported as not holding the right.
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    return data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32));
}

TRtNetlink::~TRtNetlink()
{
    if (m_socket)
        mnl_socket_close(m_socket);
}

std::string TRtNetlink::ErrorText(int error)
{
    // Accepts an errno of either sign.
    return std::strerror(error < 0 ? -error : error);
}

// Returns at once if a socket is already open. After a failed bind the socket is closed and reset,
// so the next call tries again from scratch.
int TRtNetlink::Open()
{
    if (m_socket)
        return 0;
    m_socket = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
    if (!m_socket)
        return -errno;
    if (mnl_socket_bind(m_socket, 0, MNL_SOCKET_AUTOPID) < 0) {
        const int error = -errno;
        mnl_socket_close(m_socket);
        m_socket = nullptr;
        return error;
    }
    // The port id picked by MNL_SOCKET_AUTOPID is kept so that mnl_cb_run can check that each
    // answer is addressed to this socket.
    m_portId = mnl_socket_get_portid(m_socket);
    m_sequence = static_cast<uint32_t>(std::time(nullptr));
    return 0;
}

// Each attempt fills a fresh part, so an interrupted attempt leaves nothing behind in tables. A
// failed send returns at once, without a retry.
int TRtNetlink::Dump(nlmsghdr* request, unsigned tableSet, tTABLES& tables)
{
    std::vector<char> buffer(kReceiveBufferSize);
    int result = 0;
    for (int attempt = 0; attempt < kDumpAttempts; ++attempt) {
        tTABLES part;
        request->nlmsg_seq = ++m_sequence;
        if (mnl_socket_sendto(m_socket, request, request->nlmsg_len) < 0)
            return -errno;
        tDUMP d { tableSet, &part };
        for (;;) {
            const ssize_t n = mnl_socket_recvfrom(m_socket, buffer.data(), buffer.size());
            if (n < 0) {
                result = -errno;
                break;
            }
            // mnl_cb_run returns MNL_CB_OK while more batches are due, MNL_CB_STOP (0) at
            // NLMSG_DONE, and -1 with errno set on a kernel error, an interrupted dump, or an
            // answer carrying another sequence or port id.
            result = mnl_cb_run(buffer.data(), static_cast<size_t>(n), request->nlmsg_seq, m_portId, OnDumpMessage, &d);
            if (result <= MNL_CB_STOP) {
                result = result < 0 ? -errno : 0;
                break;
            }
        }
        // libmnl reports an interrupted dump as EINTR and stops reading; the
        // rest of it is drained before the socket serves the next request.
        if (result == -EINTR) {
            if (!DrainDump(m_socket, buffer))
                return -EIO;
            continue;
        }
        // Only a complete dump is appended, after whatever earlier calls left in tables.
        if (result == 0) {
            auto append = [](auto& to, auto& from) { to.insert(to.end(), from.begin(), from.end()); };
            append(tables.links, part.links);
            append(tables.addresses, part.addresses);
            append(tables.routes, part.routes);
            append(tables.nextHopGateways, part.nextHopGateways);
            append(tables.neighbours, part.neighbours);
        }
        // Any other outcome, error or success, ends the attempts.
        return result;
    }
    return result;
}

int TRtNetlink::Read(unsigned tableSet, tTABLES& tables)
{
    if (const int error = Open(); error < 0)
        return error;
    // One buffer serves every request in turn, because each Dump finishes before the next Header
    // overwrites it.
    char buffer[kRequestBufferSize];
    // Sets are read in a fixed order, and the first error returns at once. Sets read before the
    // error stay appended to tables.
    if (tableSet & tsLinks) {
        nlmsghdr* nlh = Header(buffer, RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP, 0);
        ExtraHeader<ifinfomsg>(nlh)->ifi_family = AF_UNSPEC;
        if (const int error = Dump(nlh, tsLinks, tables); error < 0)
            return error;
    }
    if (tableSet & tsAddresses) {
        nlmsghdr* nlh = Header(buffer, RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, 0);
        ExtraHeader<ifaddrmsg>(nlh)->ifa_family = AF_INET;
        if (const int error = Dump(nlh, tsAddresses, tables); error < 0)
            return error;
    }
    if (tableSet & tsRoutes) {
        nlmsghdr* nlh = Header(buffer, RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, 0);
        ExtraHeader<rtmsg>(nlh)->rtm_family = AF_INET;
        if (const int error = Dump(nlh, tsRoutes, tables); error < 0)
            return error;
        // Routes may name their gateway through a next-hop object. A kernel
        // without them answers with an error: then there are none.
        nlh = Header(buffer, RTM_GETNEXTHOP, NLM_F_REQUEST | NLM_F_DUMP, 0);
        ExtraHeader<nhmsg>(nlh)->nh_family = AF_INET;
        if (const int error = Dump(nlh, tsRoutes, tables);
            error < 0 && error != -EOPNOTSUPP && error != -EINVAL && error != -ENOENT)
            return error;
    }
    if (tableSet & tsNeighbours) {
        nlmsghdr* nlh = Header(buffer, RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP, 0);
        ExtraHeader<ndmsg>(nlh)->ndm_family = AF_INET;
        if (const int error = Dump(nlh, tsNeighbours, tables); error < 0)
            return error;
    }
    return 0;
}

int TRtNetlink::Execute(nlmsghdr* request)
{
    if (const int error = Open(); error < 0)
        return error;
    // NLM_F_ACK makes the kernel answer with an error message even on success.
    request->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    request->nlmsg_seq = ++m_sequence;
    if (mnl_socket_sendto(m_socket, request, request->nlmsg_len) < 0)
        return -errno;
    char buffer[kAnswerBufferSize];
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(m_socket, buffer, sizeof buffer);
        if (n < 0)
            return -errno;
        // The acknowledgement is an error message; its code 0 means done.
        const int result = mnl_cb_run(buffer, static_cast<size_t>(n), request->nlmsg_seq, m_portId, nullptr, nullptr);
        // A non-zero error code arrives here as -1 with errno set to that code, for example EEXIST
        // from an excluded duplicate.
        if (result < 0)
            return -errno;
        // MNL_CB_OK means the batch held something other than the acknowledgement, so reading
        // continues.
        if (result == MNL_CB_STOP)
            return 0;
    }
}

int TRtNetlink::AddHostRoute(uint32_t destination, uint32_t interfaceIndex, uint32_t source, bool replace)
{
    char buffer[kRequestBufferSize];
    // NLM_F_EXCL makes an existing route with the same key fail with -EEXIST; NLM_F_REPLACE
    // overwrites it.
    nlmsghdr* nlh = Header(buffer, RTM_NEWROUTE, NLM_F_CREATE | (replace ? NLM_F_REPLACE : NLM_F_EXCL), 0);
    auto* rtm = ExtraHeader<rtmsg>(nlh);
    rtm->rtm_family = AF_INET;
    rtm->rtm_dst_len = kHostPrefixLength;
    rtm->rtm_table = RT_TABLE_MAIN;
    rtm->rtm_protocol = kRouteProtocol;
    rtm->rtm_scope = RT_SCOPE_LINK; // the server answers on the link itself
    rtm->rtm_type = RTN_UNICAST;
    mnl_attr_put(nlh, RTA_DST, 4, &destination);
    mnl_attr_put_u32(nlh, RTA_OIF, interfaceIndex);
    // RTA_PREFSRC sets source as the preferred source address for packets to destination.
    mnl_attr_put(nlh, RTA_PREFSRC, 4, &source);
    mnl_attr_put_u32(nlh, RTA_PRIORITY, kHostRouteMetric);
    return Execute(nlh);
}

int TRtNetlink::DeleteHostRoute(uint32_t destination, uint32_t interfaceIndex)
{
    char buffer[kRequestBufferSize];
    // The key matches the one AddHostRoute writes: destination/32, main table, interface, metric
    // and protocol. The preferred source is not sent.
    nlmsghdr* nlh = Header(buffer, RTM_DELROUTE, 0, 0);
    auto* rtm = ExtraHeader<rtmsg>(nlh);
    rtm->rtm_family = AF_INET;
    rtm->rtm_dst_len = kHostPrefixLength;
    rtm->rtm_table = RT_TABLE_MAIN;
    rtm->rtm_protocol = kRouteProtocol;
    rtm->rtm_scope = RT_SCOPE_NOWHERE; // any scope
    rtm->rtm_type = RTN_UNICAST;
    mnl_attr_put(nlh, RTA_DST, 4, &destination);
    mnl_attr_put_u32(nlh, RTA_OIF, interfaceIndex);
    mnl_attr_put_u32(nlh, RTA_PRIORITY, kHostRouteMetric);
    return Execute(nlh);
}

int TRtNetlink::AddNeighbour(uint32_t address, uint32_t interfaceIndex, const tMAC& mac, bool replace)
{
    char buffer[kRequestBufferSize];
    nlmsghdr* nlh = Header(buffer, RTM_NEWNEIGH, NLM_F_CREATE | (replace ? NLM_F_REPLACE : NLM_F_EXCL), 0);
    auto* ndm = ExtraHeader<ndmsg>(nlh);
    ndm->ndm_family = AF_INET;
    ndm->ndm_ifindex = static_cast<int>(interfaceIndex);
    // A PERMANENT entry is not aged out by the kernel. The NDA_PROTOCOL tag is what ReadNeighbour
    // later reports as tNEIGHBOUR::protocol.
    ndm->ndm_state = NUD_PERMANENT;
    mnl_attr_put(nlh, NDA_DST, 4, &address);
    mnl_attr_put(nlh, NDA_LLADDR, mac.size(), mac.data());
    mnl_attr_put_u8(nlh, NDA_PROTOCOL, kRouteProtocol);
    return Execute(nlh);
}

int TRtNetlink::DeleteNeighbour(uint32_t address, uint32_t interfaceIndex)
{
    char buffer[kRequestBufferSize];
    // Only the address and interface are sent, with no protocol, so the kernel removes whatever
    // entry holds that key.
    nlmsghdr* nlh = Header(buffer, RTM_DELNEIGH, 0, 0);
    auto* ndm = ExtraHeader<ndmsg>(nlh);
    ndm->ndm_family = AF_INET;
    ndm->ndm_ifindex = static_cast<int>(interfaceIndex);
    mnl_attr_put(nlh, NDA_DST, 4, &address);
    return Execute(nlh);
}

} // namespace routehelper
