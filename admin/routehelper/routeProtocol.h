#pragma once
// The requests that TwinlaneAdmin sends to twl-route-helper and the helper's
// answers. One request is one line of ASCII text of at most kMaxRequestLength
// bytes, newline included; one answer is one line "<code> <text>".
//
//   hello                                   who are you, may you write
//   route <a.b.c.d>/<len> <ifindex> <src> <next hop|direct> <metric>
//   neigh <a.b.c.d> <ifindex> <xx:xx:xx:xx:xx:xx>
//   delroutes <a.b.c.d>                     the helper's own routes to it
//   delneigh <a.b.c.d>                      the helper's own entries for it
//   clear                                   remove all of its own, go on
//   release                                 remove all of its own, then end
//
// The syntax allows more than the helper writes: it accepts only a /32
// route, directly attached, with metric kHostRouteMetric (routeChecks.h has
// the rest of its rules).
//
// Addresses are in dotted decimal, numbers in decimal without signs or
// leading zeros; fields are separated by one blank. Plain C++: the helper
// links no Qt.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace routehelper {

inline constexpr std::size_t kMaxRequestLength = 128;
inline constexpr const char* kHelperName = "twl-route-helper";
inline constexpr int kProtocolVersion = 2;
// Marks the routes the helper writes, so that `ip route` tells them apart.
// Unassigned in the kernel's and iproute2's lists of route protocols.
inline constexpr uint8_t kRouteProtocol = 0x54;
inline constexpr int kHostPrefixLength = 32;
// The one metric of the helper's routes.
inline constexpr uint32_t kHostRouteMetric = 20;
// Entries one user may hold across all of that user's helpers: far above
// what a plant network needs, and a bound on what a group member can make
// the helper write.
inline constexpr std::size_t kMaxEntriesPerUser = 1000;
// Entries tagged kRouteProtocol in the kernel's tables, whoever wrote them.
// The per-user bound is kept in the user's own state folder, which the user
// may empty; the kernel's count can't be forged, so this bounds what all
// group members together, and helpers killed meanwhile, leave there.
inline constexpr std::size_t kMaxEntriesInAll = 4 * kMaxEntriesPerUser;

enum class TReason : int {
    Ok = 0,
    Malformed = 1, // not one of the requests above
    Oversized = 2, // longer than kMaxRequestLength
    NotHostRoute = 3, // a prefix other than /32
    NoSuchInterface = 4,
    BadAddress = 5, // no unicast address
    BadNextHop = 6, // a next hop: only directly attached routes are written
    BadMacAddress = 7,
    RouteExists = 8, // a route with the same key that the helper did not write
    TooMany = 9, // kMaxEntriesPerUser or kMaxEntriesInAll reached
    NotFound = 10, // nothing of the helper's own to delete
    NoCapability = 11, // the helper does not hold CAP_NET_ADMIN
    SystemError = 12, // the kernel refused; the text says why
    NoHelper = 13, // (program side) the helper is not running or stopped answering
    NotLocalAddress = 14, // the local address is on no interface of this computer
    BadMask = 15, // (program side) the mask is not contiguous, or the destination has bits outside it
    ReadFailed = 16, // the kernel's tables could not be read
    // The destination rules: an address no device may make this computer
    // send to it (routeChecks.h).
    OwnAddress = 17,
    SubnetAddress = 18, // the network or broadcast address of a local subnet
    Gateway = 19, // a next hop of a route of this computer
    PermanentEntry = 20, // a static neighbour entry someone else wrote
    ForeignRoute = 21, // a host route someone else wrote
    BadInterface = 22, // down, a loopback or not Ethernet
    BadMetric = 23, // a metric other than kHostRouteMetric
    // Program side: which helper may be run.
    UnsafeHelper = 24, // its file or a folder above it may be changed by others than root
    NotPermitted = 25, // this user may not run it (not in the group)
};
inline constexpr TReason kLastReason = TReason::NotPermitted;

// True for the refusals of the destination rules: the address itself may
// not get a route or entry, whoever asks.
bool IsDestinationRefusal(TReason reason);

// The fixed text of a reason; the one text function of the route layer
// (helper and backend).
const char* ReasonText(TReason reason);

enum class TCommand { Hello, Route, Neigh, DelRoutes, DelNeigh, Clear, Release };

using tMAC = std::array<uint8_t, 6>;

// One request, its addresses in network byte order.
struct TRequest {
    TCommand command = TCommand::Hello;
    uint32_t address = 0; // destination or neighbour
    int prefixLength = kHostPrefixLength;
    uint32_t interfaceIndex = 0;
    uint32_t source = 0; // route: preferred source address
    uint32_t nextHop = 0; // route: 0 for directly attached
    uint32_t metric = 0;
    tMAC mac {};
};

struct tPARSED {
    std::optional<TRequest> request;
    TReason reason = TReason::Ok; // why request is empty
};

// Reads one request line, without its newline. Only the syntax is judged
// here; what may be written is the helper's decision.
tPARSED ParseRequest(std::string_view line);

// The request line for a request, newline included.
std::string FormatRequest(const TRequest& request);

// Answers: "<code> <text>\n"; the text may be empty.
std::string FormatAnswer(TReason reason, std::string_view text);
struct TAnswer {
    TReason reason = TReason::Malformed;
    std::string text;
};
std::optional<TAnswer> ParseAnswer(std::string_view line);

// Dotted decimal in network byte order; "a.b.c.d" strictly, four fields of
// 0..255 without leading zeros.
std::optional<uint32_t> ParseAddress(std::string_view text);
std::string FormatAddress(uint32_t address);

// A unicast address a host route or neighbour entry may name: not in 0/8,
// not loopback (127/8), multicast, reserved or the broadcast address.
bool IsUnicast(uint32_t address);

// "xx:xx:xx:xx:xx:xx", lower case, as requests and state files carry it.
std::string FormatMac(const tMAC& mac);

} // namespace routehelper
