// Interfaces, host routes and neighbour entries against the real kernel
// tables, in namespaces made by this test (see netnsPeer.h).
#include "admin/discovery/Iphelp.h"
#include "admin/discovery/ipTables.h"
#include "admin/discovery/tests/netnsPeer.h"
#include "lab/testsupport/testSkip.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Readable failure messages.
void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Holds why the private namespace could not be entered, and is empty once it was. main overwrites
// it with the result of EnterPrivateNamespace; the non-empty start value makes every NetnsTest
// skip if that never happened.
std::string namespaceUnavailable = "not entered";

const QString kLocal = QStringLiteral("10.77.0.1");
const QString kServer = QStringLiteral("10.99.0.5");
const QString kServerMac = QStringLiteral("02-00-5E-10-00-05");

uint32_t A(const char* text)
{
    // Gives the address in network byte order, as the table code takes it. Text that is not a
    // dotted address, such as "server" or "x", gives INADDR_NONE, and the "no address" rows rely
    // on that.
    return inet_addr(text);
}

// Every route of every table and every neighbour entry: what "as before" means.
std::string Tables()
{
    // A plain text snapshot that tests take before acting and compare after cleanup. Any route or
    // neighbour entry left behind, added or lost makes the strings differ.
    return Sh("ip -d route show table all").output + Sh("ip neigh show nud all").output;
}

QJsonArray IpJson(const std::string& command)
{
    const ShResult r = Sh(command);
    // A failed command gives an empty array, just as a query with no matches does. Output that is
    // not a JSON array also gives an empty array, since QJsonDocument::array() returns one for any
    // other document.
    return r.code == 0 ? QJsonDocument::fromJson(QByteArray::fromStdString(r.output)).array() : QJsonArray();
}

QJsonArray RoutesTo(const QString& address)
{
    // Uses only the main table and detailed output (-d), so the JSON carries the protocol and
    // scope fields that the tests check.
    return IpJson("ip -j -d route show table main to " + address.toStdString() + "/32");
}

QJsonArray NeighboursOf(const QString& address)
{
    // Entries on vh only, with ip's own spelling of the MAC: lowercase and colon-separated.
    return IpJson("ip -j neigh show to " + address.toStdString() + " dev vh");
}

// Each test gets a fresh far end; the process-wide lists are released after
// it, before the link goes, so no record outlives its test.
class NetnsTest : public testing::Test {
protected:
    // Order matters: skip when no namespace was entered, then refuse to go on outside a private
    // one, then start the far end. Start returns an error text that must be empty.
    void SetUp() override
    {
        if (!namespaceUnavailable.empty())
            GTEST_SKIP() << "no private network namespace: " << namespaceUnavailable;
        ASSERT_TRUE(InPrivateNamespace());
        const std::string error = m_peer.Start();
        ASSERT_EQ(error, "");
    }
    // The lists are released before the links go, so the program's routes and entries are deleted
    // while their device still exists. Links are deleted only inside the private namespace, so the
    // host's links are never touched; deleting one veth end also removes its peer.
    void TearDown() override
    {
        ReleaseLocalInterfaces();
        if (InPrivateNamespace()) {
            for (const char* link : m_extraLinks)
                Sh(std::string("ip link del ") + link);
        }
    }

    TPeer m_peer;
    // Names of links that a test created beyond the peer's. A test sets this before it creates
    // them, so TearDown deletes them even when a later ASSERT stops the test.
    std::vector<const char*> m_extraLinks;
};

} // namespace

TEST(ParseMacAddress, GoodAndBadTexts)
{
    using Bytes = std::array<uint8_t, 6>;
    // The accepted form is exactly six two-digit hex pairs, in either case, joined by hyphens. A
    // null row must be rejected: other separators, a wrong length, a trailing separator or
    // newline, a sign, a space or a non-ASCII digit.
    const struct {
        const char* text;
        std::optional<Bytes> bytes;
    } rows[] = {
        { "0a-1B-2c-3D-4e-5F", Bytes { 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F } },
        { "00-00-00-00-00-00", Bytes {} },
        { "FF-ff-FF-ff-FF-ff", Bytes { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF } },
        { "0a:1B:2c:3D:4e:5F", std::nullopt },
        { "0a-1B-2c-3D04e-5F", std::nullopt }, // separator 11 missing
        { "0a-1B-2c-3D-4e-5", std::nullopt },
        { "0a-1B-2c-3D-4e-5F0", std::nullopt },
        { "0a-1B-2c-3D-4e-5F-", std::nullopt },
        { "", std::nullopt },
        { "0g-1B-2c-3D-4e-5F", std::nullopt },
        { "+a-1B-2c-3D-4e-5F", std::nullopt }, // what a number parser would take
        { " a-1B-2c-3D-4e-5F", std::nullopt },
        { "0a-1B-2c-3D-4e-5\xEF\xBC\xA6", std::nullopt }, // a full-width F
        { "0a-1B-2c-3D-4e-5F\n", std::nullopt },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // Each text is turned into a QString from UTF-8 first, so the full-width row reaches the
        // parser as one non-ASCII character.
        EXPECT_EQ(ParseMacAddress(QString::fromUtf8(row.text)), row.bytes);
    }
}

TEST_F(NetnsTest, InterfacesListedOnceInIndexOrderWithFirstAddress)
{
    m_extraLinks = { "va" };
    // Gives vh a second address and an alias, and adds a veth pair with an address only on va.
    // These cover the cases of the description, a missing address and a down link.
    ASSERT_EQ(Sh("ip addr add 10.66.0.1/24 dev vh && ip link set vh alias 'Lab port' && "
                 "ip link add va type veth peer name vb && ip addr add 10.88.0.1/24 dev va")
                  .code,
        0);
    // Fills LocalInterfaces and creates HostRoutes; the route record starts empty.
    LoadLocalInterfaces();
    ASSERT_NE(LocalInterfaces, nullptr);
    ASSERT_NE(HostRoutes, nullptr);
    EXPECT_TRUE(HostRoutes->isEmpty());

    // vh holds 10.77.0.1 first and 10.66.0.1 second: the lower one is its
    // first; vb has no address; va is down.
    const QList<tIPNODE> expected = {
        { "127.0.0.1", "lo", 24, 5, "lo" },
        { "10.66.0.1", "Lab port", 6, 5, "vh" },
        { "10.88.0.1", "va", 6, 0, "va" },
    };
    ASSERT_EQ(LocalInterfaces->size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const tIPNODE& got = LocalInterfaces->at(i);
        EXPECT_EQ(got.Address, expected[i].Address);
        EXPECT_EQ(got.Description, expected[i].Description);
        EXPECT_EQ(got.InterfaceType, expected[i].InterfaceType);
        EXPECT_EQ(got.OperStatus, expected[i].OperStatus);
        EXPECT_EQ(got.Name, expected[i].Name);
        // The index is not fixed in advance. It is compared with whatever index the kernel gave
        // that name.
        EXPECT_EQ(got.Index, ::if_nametoindex(expected[i].Name.toLatin1().constData()));
    }
}

// A server on a foreign subnet is reached through the host route, with the
// static entry when a MAC text is given and by address resolution without.
struct tREACHCASE {
    // Used as the suffix of the test name by the naming lambda in INSTANTIATE_TEST_SUITE_P.
    const char* name;
    QString mac;
    // Whether a PERMANENT neighbour entry for the server is expected right after AddHostRoute.
    bool permanentEntry;
};

class HostRouteReach : public NetnsTest, public testing::WithParamInterface<tREACHCASE> { };

TEST_P(HostRouteReach, RouteAndEntryWrittenServerReachedThenAllRemoved)
{
    const tREACHCASE& c = GetParam();
    LoadLocalInterfaces();
    ASSERT_EQ(ConnectTo("10.99.0.5"), ENETUNREACH);

    // The MAC text is recorded exactly as given, empty or unparsable, while only a parsable one
    // leads to a neighbour entry.
    ASSERT_TRUE(AddHostRoute(kLocal, kServer, c.mac));
    ASSERT_EQ(HostRoutes->size(), 1);
    EXPECT_EQ(HostRoutes->at(0).LocalAddress, kLocal);
    EXPECT_EQ(HostRoutes->at(0).Address, kServer);
    EXPECT_EQ(HostRoutes->at(0).MacAddress, c.mac);

    const QJsonArray routes = RoutesTo(kServer);
    ASSERT_EQ(routes.size(), 1) << Sh("ip route").output;
    const QJsonObject route = routes.at(0).toObject();
    EXPECT_EQ(route["type"].toString(), "unicast");
    EXPECT_EQ(route["dev"].toString(), "vh");
    EXPECT_EQ(route["scope"].toString(), "link");
    EXPECT_EQ(route["prefsrc"].toString(), kLocal);
    // The route must have link scope with no gateway, leave from vh with kLocal as source, and
    // carry metric 20 and protocol 84. DeleteRoutesTo and the foreign-route tests tell the
    // program's routes apart by those values.
    EXPECT_EQ(route["metric"].toInt(), 20);
    EXPECT_EQ(route["protocol"].toString(), "84");
    EXPECT_FALSE(route.contains("gateway"));

    QJsonArray neighbours = NeighboursOf(kServer);
    if (c.permanentEntry) {
        ASSERT_EQ(neighbours.size(), 1);
        // kServerMac is given as "02-00-5E-10-00-05", and ip reports it back lowercased with
        // colons.
        EXPECT_EQ(neighbours.at(0)["lladdr"].toString(), "02:00:5e:10:00:05");
        EXPECT_EQ(neighbours.at(0)["state"].toArray(), QJsonArray { "PERMANENT" });
    } else {
        EXPECT_TRUE(neighbours.isEmpty());
    }

    EXPECT_EQ(ConnectTo("10.99.0.5"), 0);
    neighbours = NeighboursOf(kServer);
    // With a static entry the connection uses it. Without one, address resolution over the new
    // route creates exactly one learnt entry.
    ASSERT_EQ(neighbours.size(), 1); // now also the resolved one
    EXPECT_EQ(neighbours.at(0)["state"].toArray().contains("PERMANENT"), c.permanentEntry);

    EXPECT_TRUE(RemoveHostRoute(kServer));
    EXPECT_TRUE(HostRoutes->isEmpty());
    EXPECT_TRUE(RoutesTo(kServer).isEmpty());
    // Only the static entry the program wrote goes; one the kernel learnt
    // is the kernel's and ages out by itself.
    neighbours = NeighboursOf(kServer);
    EXPECT_TRUE(neighbours.isEmpty() || !neighbours.at(0)["state"].toArray().contains("PERMANENT"));
    // Case by case: "Given" leaves nothing, because its permanent entry was deleted. "Empty" and
    // "Unparsable" keep the resolved entry, which is not permanent.
    EXPECT_EQ(neighbours.isEmpty(), c.permanentEntry);
    EXPECT_EQ(ConnectTo("10.99.0.5"), ENETUNREACH);
}

// The "Unparsable" case uses colons, so the MAC is recorded but, like "Empty", yields only the
// route.
INSTANTIATE_TEST_SUITE_P(Mac, HostRouteReach,
    testing::Values(tREACHCASE { "Given", kServerMac, true }, tREACHCASE { "Empty", QString(), false },
        // Not a MAC text of the search: the route alone is written.
        tREACHCASE { "Unparsable", QStringLiteral("02:00:5E:10:00:05"), false }),
    [](const testing::TestParamInfo<tREACHCASE>& info) { return info.param.name; });

TEST_F(NetnsTest, UnknownLocalAddressWritesNothingButIsRecorded)
{
    LoadLocalInterfaces();
    const std::string before = Tables();
    // It returns true even though nothing is written. The refusal is kept as the reason and error
    // text, and the record stays so that the later remove is matched.
    EXPECT_TRUE(AddHostRoute("10.55.0.1", kServer, kServerMac));
    EXPECT_EQ(Tables(), before);
    EXPECT_EQ(IphelpLastReason(), routehelper::TReason::NotLocalAddress);
    EXPECT_TRUE(IphelpLastError().contains("10.55.0.1 is not an address of this computer"))
        << IphelpLastError().toStdString();
    ASSERT_EQ(HostRoutes->size(), 1);
    EXPECT_EQ(HostRoutes->at(0).LocalAddress, "10.55.0.1");
    // Succeeds because a record exists, yet there is nothing in the tables to delete.
    EXPECT_TRUE(RemoveHostRoute(kServer));
    EXPECT_EQ(Tables(), before);
}

TEST_F(NetnsTest, TwoAddsOneRemoveTakesFirstRecordAndOnlyTheProgramsRoute)
{
    LoadLocalInterfaces();
    const std::string before = Tables();
    ASSERT_TRUE(AddHostRoute(kLocal, kServer, kServerMac));
    // The second one finds the first's route and entry: its own, written again.
    ASSERT_TRUE(AddHostRoute(kLocal, kServer, QString()));
    ASSERT_EQ(HostRoutes->size(), 2);
    // The second add succeeds with reason Ok rather than being refused as a foreign route, since
    // the route and entry it finds carry the program's own marks.
    EXPECT_EQ(HostRoutes->at(1).reason, routehelper::TReason::Ok) << HostRoutes->at(1).detail.toStdString();
    // A route of someone else to the same server, added afterwards, stays.
    ASSERT_EQ(Sh("ip route add 10.99.0.5/32 dev vh metric 50").code, 0);
    const std::string withForeign = Tables();
    EXPECT_EQ(RoutesTo(kServer).size(), 2);

    EXPECT_TRUE(RemoveHostRoute(kServer));
    ASSERT_EQ(HostRoutes->size(), 1);
    // Removal takes the oldest matching record, the one with kServerMac, so the record left is the
    // second one with an empty MAC.
    EXPECT_EQ(HostRoutes->at(0).MacAddress, ""); // the second record stays
    ASSERT_EQ(RoutesTo(kServer).size(), 1);
    EXPECT_EQ(RoutesTo(kServer).at(0)["metric"].toInt(), 50);
    EXPECT_TRUE(NeighboursOf(kServer).isEmpty());

    EXPECT_TRUE(RemoveHostRoute(kServer)); // its record, though nothing is left to delete
    EXPECT_TRUE(HostRoutes->isEmpty());
    // A third remove finds no record and returns false. The foreign route still stands.
    EXPECT_FALSE(RemoveHostRoute(kServer));
    EXPECT_EQ(RoutesTo(kServer).size(), 1);
    ASSERT_EQ(Sh("ip route del 10.99.0.5/32 dev vh metric 50").code, 0);
    EXPECT_EQ(Tables(), before);
}

// A server that answers with an address no device may claim gets no route
// and no entry; its record says why, and nothing of the site's goes.
TEST_F(NetnsTest, AddressesNoDeviceMayClaimGetNothing)
{
    m_extraLinks = { "va" };
    using R = routehelper::TReason;
    // Sets up each kind of address that must be refused: the default gateway with a learnt stale
    // entry, a site permanent entry on .77, a static-protocol route to .66, and another interface
    // va owning 10.55.0.1.
    ASSERT_EQ(Sh("ip route add default via 10.77.0.254 && "
                 "ip neigh replace 10.77.0.254 lladdr 02:00:5e:10:00:fe dev vh nud stale && "
                 "ip neigh add 10.77.0.77 lladdr 02:00:5e:10:00:77 dev vh nud permanent && "
                 "ip route add 10.99.0.66/32 dev vh proto static && "
                 "ip link add va type veth peer name vb && ip addr add 10.55.0.1/24 dev va")
                  .code,
        0);
    LoadLocalInterfaces();
    const std::string before = Tables();
    const struct {
        const char* address;
        R reason;
    } rows[] = {
        { "10.77.0.254", R::Gateway },
        { "10.77.0.1", R::OwnAddress },
        { "10.55.0.1", R::OwnAddress }, // another interface's
        { "10.77.0.255", R::SubnetAddress },
        { "10.77.0.0", R::SubnetAddress },
        { "10.77.0.77", R::PermanentEntry },
        { "10.99.0.66", R::ForeignRoute },
        { "127.0.0.5", R::BadAddress },
        { "224.0.0.251", R::BadAddress },
        { "0.1.2.3", R::BadAddress },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        ASSERT_TRUE(AddHostRoute(kLocal, row.address, kServerMac));
        // Each refused address still gets a record, whose detail text is shown when the reason
        // differs.
        EXPECT_EQ(HostRoutes->last().reason, row.reason) << HostRoutes->last().detail.toStdString();
        EXPECT_EQ(HostRouteWarning(row.address),
            QStringLiteral("No route written to %1: %2")
                .arg(QLatin1String(row.address), QLatin1String(routehelper::ReasonText(row.reason))));
        // Checked after every row, so a row that wrote anything is caught on its own rather than
        // among the rest.
        EXPECT_EQ(Tables(), before);
    }
    // Every one of the ten refused rows counts as a server without a route, one per record.
    EXPECT_EQ(ServersWithoutRoute(), int(std::size(rows)));
    // An honest one beside them is written.
    ASSERT_TRUE(AddHostRoute(kLocal, kServer, kServerMac));
    EXPECT_EQ(HostRouteWarning(kServer), "");
    EXPECT_EQ(RoutesTo(kServer).size(), 1);
    for (const auto& row : rows)
        EXPECT_TRUE(RemoveHostRoute(row.address));
    // The gateway's entry is still the learnt one, the site's static ones stay.
    const QJsonArray gateway = NeighboursOf("10.77.0.254");
    ASSERT_EQ(gateway.size(), 1);
    EXPECT_EQ(gateway.at(0)["lladdr"].toString(), "02:00:5e:10:00:fe");
    EXPECT_FALSE(gateway.at(0)["state"].toArray().contains("PERMANENT"));
    RemoveAllHostRoutes();
    // RemoveAllHostRoutes then removes the one route that was really written, to kServer, which
    // brings the tables back to the snapshot.
    EXPECT_EQ(Tables(), before);
}

TEST_F(NetnsTest, RemovingAnAddressNeverAddedTouchesNothing)
{
    LoadLocalInterfaces();
    ASSERT_TRUE(AddHostRoute(kLocal, kServer, kServerMac));
    const std::string before = Tables();
    EXPECT_FALSE(RemoveHostRoute("10.99.0.6"));
    // Records are matched by their exact text. A leading space makes it a different key, even
    // though it names the same address.
    EXPECT_FALSE(RemoveHostRoute(" 10.99.0.5")); // exact text, not the same address
    EXPECT_EQ(HostRoutes->size(), 1);
    EXPECT_EQ(Tables(), before);
}

TEST_F(NetnsTest, StaticEntryRemovedOnItsInterfaceAfterTheLocalAddressChanged)
{
    LoadLocalInterfaces();
    const std::string before = Tables();
    ASSERT_TRUE(AddHostRoute(kLocal, kServer, kServerMac));
    ASSERT_EQ(NeighboursOf(kServer).size(), 1);
    // The interface takes a new address (keeping one, so that its entries
    // stay); the route goes with the old one.
    ASSERT_EQ(Sh("ip addr add 10.78.0.1/24 dev vh && ip addr del 10.77.0.1/24 dev vh").code, 0);
    // The entry is looked for on the interface it was written on, even though the local address
    // that picked that interface is gone.
    EXPECT_TRUE(RemoveHostRoute(kServer));
    EXPECT_TRUE(NeighboursOf(kServer).isEmpty()) << Sh("ip neigh show nud all").output;
    ASSERT_EQ(Sh("ip addr add 10.77.0.1/24 dev vh && ip addr del 10.78.0.1/24 dev vh").code, 0);
    EXPECT_EQ(Tables(), before);
}

TEST_F(NetnsTest, HostRouteEntryChecksComeBeforeAnySystemCall)
{
    using R = routehelper::TReason;
    const struct {
        const char* name;
        uint32_t destination, mask, nextHop, local;
        const char* reason; // empty: written
        routehelper::TReason code;
    } rows[] = {
        { "destination no address", A("server"), A("255.255.255.255"), A("10.77.0.1"), A("10.77.0.1"), "no address",
            R::BadAddress },
        { "local no address", A("10.99.0.5"), A("255.255.255.255"), A("10.77.0.1"), A("x"), "no address",
            R::BadAddress },
        { "next hop no address", A("10.99.0.5"), A("255.255.255.255"), A("x"), A("10.77.0.1"), "no next hop",
            R::BadNextHop },
        { "next hop 0", A("10.99.0.5"), A("255.255.255.255"), 0, A("10.77.0.1"), "no next hop", R::BadNextHop },
        { "bits outside the mask", A("10.99.0.5"), A("255.255.255.0"), A("10.77.0.1"), A("10.77.0.1"),
            "has bits outside the mask 255.255.255.0", R::BadMask },
        { "next hop outside the subnet", A("10.99.0.5"), A("255.255.255.255"), A("10.78.0.1"), A("10.77.0.1"),
            "next hop 10.78.0.1 is outside the subnet of 10.77.0.1", R::BadNextHop },
        { "local address unknown", A("10.99.0.5"), A("255.255.255.255"), A("10.55.0.1"), A("10.55.0.1"),
            "10.55.0.1 is not an address of this computer", R::NotLocalAddress },
        { "mask not contiguous", A("10.0.0.5"), A("255.0.255.255"), A("10.77.0.1"), A("10.77.0.1"),
            "mask 255.0.255.255 is not contiguous", R::BadMask },
        // Only directly attached routes: a next hop could lead anywhere.
        { "through a gateway on the link", A("10.99.0.6"), A("255.255.255.255"), A("10.77.0.2"), A("10.77.0.1"),
            "only directly attached routes", R::BadNextHop },
        { "directly attached", A("10.99.0.6"), A("255.255.255.255"), A("10.77.0.1"), A("10.77.0.1"), "", R::Ok },
    };
    LoadLocalInterfaces(); // starts the writer
    TIpTables& tables = SystemIpTables();
    const std::string before = Tables();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const bool written = tables.SetHostRouteEntry(row.destination, row.mask, row.nextHop, row.local, 20);
        EXPECT_EQ(written, !*row.reason);
        EXPECT_EQ(tables.LastReason(), row.code);
        // Every refused row must leave the tables unchanged, which shows that the checks run
        // before anything reaches the kernel.
        if (*row.reason) {
            EXPECT_TRUE(tables.LastError().contains(row.reason)) << tables.LastError().toStdString();
            EXPECT_EQ(Tables(), before);
        }
    }
    const QJsonArray routes = RoutesTo("10.99.0.6");
    ASSERT_EQ(routes.size(), 1);
    // The one written row, whose next hop equals the local address, becomes a route on vh with no
    // gateway.
    EXPECT_FALSE(routes.at(0).toObject().contains("gateway"));
    EXPECT_EQ(routes.at(0)["dev"].toString(), "vh");
    // The helper's own rules beyond the program's: metric 20 only.
    EXPECT_FALSE(tables.SetHostRouteEntry(A("10.99.0.7"), A("255.255.255.255"), A("10.77.0.1"), A("10.77.0.1"), 1));
    EXPECT_EQ(tables.LastReason(), R::BadMetric);

    EXPECT_TRUE(tables.DeleteRoutesTo(A("10.99.0.6")));
    // A second delete finds none of the program's routes left and returns false, as does the
    // INADDR_NONE destination.
    EXPECT_FALSE(tables.DeleteRoutesTo(A("10.99.0.6")));
    EXPECT_FALSE(tables.DeleteRoutesTo(A("no address")));
    EXPECT_EQ(Tables(), before);
}

TEST_F(NetnsTest, RemoveAllAndReleaseLeaveTheTablesAsBefore)
{
    // Taken before loading, so the release at the end is also compared against the tables as they
    // were before the program touched them.
    const std::string before = Tables();
    LoadLocalInterfaces();
    ASSERT_TRUE(AddHostRoute(kLocal, kServer, kServerMac));
    ASSERT_TRUE(AddHostRoute(kLocal, "10.99.0.7", QString()));
    ASSERT_TRUE(AddHostRoute("10.55.0.1", "10.99.0.8", kServerMac));
    ASSERT_NE(Tables(), before);
    EXPECT_TRUE(RemoveAllHostRoutes());
    EXPECT_TRUE(HostRoutes->isEmpty());
    EXPECT_EQ(Tables(), before);

    ASSERT_TRUE(AddHostRoute(kLocal, kServer, kServerMac));
    ASSERT_TRUE(AddHostRoute(kLocal, "10.99.0.7", QString()));
    // Loading again keeps the record, so the release still finds the routes.
    LoadLocalInterfaces();
    EXPECT_EQ(HostRoutes->size(), 2);
    ReleaseLocalInterfaces();
    // Release frees both lists and leaves the pointers null; after that, adds and removes find no
    // record.
    EXPECT_EQ(LocalInterfaces, nullptr);
    EXPECT_EQ(HostRoutes, nullptr);
    EXPECT_EQ(Tables(), before);

    // Without a record nothing may be written, as it could not be removed.
    EXPECT_FALSE(AddHostRoute(kLocal, kServer, kServerMac));
    EXPECT_FALSE(RemoveHostRoute(kServer));
    // With no record, there is nothing to remove, and it reports success.
    EXPECT_TRUE(RemoveAllHostRoutes());
    EXPECT_EQ(Tables(), before);
}

namespace {

bool DropNetAdmin()
{
    // Version 3 uses two 32-bit data words, which is why the array has two entries. A pid of 0
    // means the calling process.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // CAP_NET_ADMIN is 12, so it sits in word 0 as bit 1u << 12.
    const uint32_t bit = 1u << (CAP_NET_ADMIN % 32);
    data[CAP_NET_ADMIN / 32].effective &= ~bit;
    data[CAP_NET_ADMIN / 32].permitted &= ~bit;
    data[CAP_NET_ADMIN / 32].inheritable &= ~bit;
    // Also dropping it from the bounding set keeps it from coming back through exec. Only the
    // capset result decides the return value.
    prctl(PR_CAPBSET_DROP, CAP_NET_ADMIN, 0, 0, 0);
    return syscall(SYS_capset, &header, data) == 0;
}

// The operations of a program that runs without the right to write: each
// line that is not as expected, or empty.
std::string RunWithoutRights()
{
    std::string wrong;
    auto expect = [&](bool ok, const char* what) {
        if (!ok)
            wrong += std::string(what) + " (" + IphelpLastError().toStdString() + ")\n";
    };
    // A kernel refusal must come back as SystemError, with the permission error text in the
    // message.
    auto refused = [&] {
        return IphelpLastReason() == routehelper::TReason::SystemError
            && IphelpLastError().contains("Operation not permitted");
    };
    if (!DropNetAdmin())
        return "could not drop CAP_NET_ADMIN\n";
    LoadLocalInterfaces();
    // Reading needs no right, so lo and vh are both still listed.
    expect(LocalInterfaces && LocalInterfaces->size() == 2, "interfaces still read");
    // The add still returns true and is recorded even though the kernel refuses the route, so the
    // later removes can be checked against that record.
    expect(AddHostRoute(kLocal, kServer, kServerMac), "AddHostRoute");
    expect(refused(), "route refused by the system");
    expect(HostRoutes && HostRoutes->size() == 1, "route recorded");
    TIpTables& tables = SystemIpTables();
    expect(!tables.SetStaticArpEntry(A("10.99.0.5"), kServerMac, A("10.77.0.1")) && refused(), "SetStaticArpEntry");
    // Someone else's: not the program's to remove, whatever its rights.
    expect(!tables.DeleteRoutesTo(A("10.99.0.9")) && IphelpLastReason() == routehelper::TReason::NotFound,
        "DeleteRoutesTo");
    expect(!tables.DeleteArpEntry(A("10.99.0.9"), A("10.77.0.1"), QString())
            && IphelpLastReason() == routehelper::TReason::NotFound,
        "DeleteArpEntry");
    // Removal and RemoveAll succeed for the program's own records even though nothing was written.
    expect(RemoveHostRoute(kServer), "RemoveHostRoute");
    expect(AddHostRoute(kLocal, kServer, QString()), "AddHostRoute again");
    expect(RemoveAllHostRoutes(), "RemoveAllHostRoutes");
    ReleaseLocalInterfaces();
    return wrong;
}

} // namespace

TEST_F(NetnsTest, WithoutRightsEveryOperationReturns)
{
    // Entries of someone else that a program without rights can't remove.
    ASSERT_EQ(Sh("ip route add 10.99.0.9/32 dev vh && ip neigh add 10.99.0.9 lladdr 02:00:5e:10:00:09 dev vh").code, 0);
    const std::string before = Tables();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The child drops its capability in its own process, so the parent keeps its rights for
    // TearDown.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(out[0]);
        const std::string wrong = RunWithoutRights();
        // A short write exits with status 1, so a lost message can't pass as the empty one.
        const bool sent = write(out[1], wrong.data(), wrong.size()) == static_cast<ssize_t>(wrong.size());
        // _exit skips atexit handlers and static destructors, so the child leaves the test
        // framework's state alone.
        _exit(sent ? 0 : 1);
    }
    // The parent closes its write end so that read returns 0 once the child has exited, rather
    // than waiting forever.
    close(out[1]);
    std::string wrong;
    char buffer[512];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        wrong.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(wrong, "");
    // Nothing, including the foreign route and entry, changed in the tables.
    EXPECT_EQ(Tables(), before);
}

int main(int argc, char** argv)
{
    // Takes the gtest flags out of argv before anything else runs. The namespace is then entered
    // once for the whole process, and its result gates every NetnsTest.
    testing::InitGoogleTest(&argc, argv);
    namespaceUnavailable = EnterPrivateNamespace();
    return twltest::RunAllTests();
}
