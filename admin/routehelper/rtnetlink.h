#pragma once
// The kernel's IPv4 link, address, route and neighbour tables through
// rtnetlink, for the program's reads and for the helper's reads and writes:
// the one netlink code of both. Built on libmnl, which has no constructors
// and no global state; nothing here reads the environment or a file, so the
// privileged helper may link it. Plain C++: no Qt.
#include "admin/routehelper/routeProtocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct mnl_socket;
struct nlmsghdr;

namespace routehelper {

// Addresses are IPv4 in network byte order throughout.

struct tLINK {
    uint32_t index = 0;
    std::string name;
    std::string alias; // empty when none is set
    uint16_t arpType = 0; // ARPHRD_*
    uint32_t flags = 0; // IFF_*
    uint8_t operState = 0; // IF_OPER_*
};

struct tIFADDRESS {
    uint32_t address = 0;
    int prefixLength = 0;
    uint32_t broadcast = 0; // as configured; 0 when none
    uint32_t interfaceIndex = 0;
};

struct tROUTE {
    uint32_t destination = 0;
    int prefixLength = 0;
    uint32_t table = 0;
    uint8_t protocol = 0;
    uint8_t type = 0; // RTN_*
    uint32_t interfaceIndex = 0; // of the first next hop
    uint32_t metric = 0;
    std::vector<uint32_t> gateways; // every next hop's gateway, multipath too
};

struct tNEIGHBOUR {
    uint32_t address = 0;
    uint32_t interfaceIndex = 0;
    uint16_t state = 0; // NUD_*
    uint8_t protocol = 0; // who wrote it; 0 when not told
    std::optional<tMAC> mac;
};

// What the tables held at one moment; only the parts asked for are filled.
struct tTABLES {
    std::vector<tLINK> links;
    std::vector<tIFADDRESS> addresses;
    std::vector<tROUTE> routes; // of every table
    std::vector<uint32_t> nextHopGateways; // of the kernel's next-hop objects
    std::vector<tNEIGHBOUR> neighbours;
};

enum TTableSet : unsigned {
    tsLinks = 1,
    tsAddresses = 2,
    tsRoutes = 4, // with the next-hop objects
    tsNeighbours = 8,
    tsAll = 15,
};

// Whether this process holds CAP_NET_ADMIN now, the right every write needs.
bool HoldsNetAdmin();

// One netlink socket, opened on first use. Every call reports 0 or a
// negative errno; a dump the kernel marks as interrupted (a table changed
// meanwhile) is asked for again a few times.
class TRtNetlink {
public:
    TRtNetlink() = default;
    ~TRtNetlink();
    TRtNetlink(const TRtNetlink&) = delete;
    TRtNetlink& operator=(const TRtNetlink&) = delete;

    int Read(unsigned tableSet, tTABLES& tables);

    // The helper's entries: a /32 route in the main table, directly attached,
    // metric kHostRouteMetric, tagged kRouteProtocol; a PERMANENT neighbour
    // entry tagged kRouteProtocol. replace: an entry with the same key may be
    // replaced, else it is refused (-EEXIST).
    int AddHostRoute(uint32_t destination, uint32_t interfaceIndex, uint32_t source, bool replace);
    int AddNeighbour(uint32_t address, uint32_t interfaceIndex, const tMAC& mac, bool replace);
    // Only a route tagged kRouteProtocol with that key: the kernel compares
    // the protocol, so another's route of the same key stays (-ESRCH).
    int DeleteHostRoute(uint32_t destination, uint32_t interfaceIndex);
    // Whatever entry the interface holds for the address: the caller checks
    // it is its own first.
    int DeleteNeighbour(uint32_t address, uint32_t interfaceIndex);

    // The system's words for a negative errno.
    static std::string ErrorText(int error);

private:
    int Open();
    int Dump(nlmsghdr* request, unsigned tableSet, tTABLES& tables);
    int Execute(nlmsghdr* request);

    mnl_socket* m_socket = nullptr;
    uint32_t m_portId = 0;
    uint32_t m_sequence = 0;
};

} // namespace routehelper
