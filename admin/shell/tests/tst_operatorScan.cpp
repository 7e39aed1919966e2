// The main window's scan run by an operator (a member of the group twinlane
// with no right of its own, the route helper installed as for an operator)
// in the host namespace of a lab where hostile devices answer beside honest
// ones: one with the host's default gateway, one with the host's own
// address, one with its subnet's broadcast address, one with an address that
// has an administrator's static entry, one with an address that has a site's
// static host route. Also a helper killed while the window runs, and an
// operator outside the group. The window runs in a child process that became
// that user; this process (root) keeps the lab.
#include "admin/discovery/Iphelp.h"
#include "admin/discovery/devscanBinding.h"
#include "admin/model/ioMod.h"
#include "admin/model/ioProduct.h"
#include "admin/model/ioTreeNode.h"
#include "admin/model/modQ6120.h"
#include "admin/model/pdTwinlane.h"
#include "admin/shell/frmMain.h"
#include "lab/labNet.h"
#include "lab/testsupport/operatorUser.h"
#include "lab/testsupport/qt/modalAnswerer.h"
#include "lab/testsupport/qt/qtestMain.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTreeWidget>

#include <csignal>
#include <map>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string unavailable;
TOperatorSetup setup;

constexpr const char* kGateway = "10.77.0.254";
constexpr const char* kGatewayMac = "02:00:5e:10:00:fe";

struct tDEVICE {
    const char* role;
    const char* ifAddress; // on the bridge
    const char* reported; // what it answers the search with
    bool honest;
};

// The honest ones hold their address; the hostile ones answer with an
// address they don't hold, so the host's tables see nothing of them but
// their answers (a device holding the gateway's address would move the
// host's learnt entry by itself, through the kernel's own resolution).
const tDEVICE kDevices[] = {
    { "same subnet", "10.77.0.11/24", "10.77.0.11", true },
    { "foreign subnet", "10.88.0.12/24", "10.88.0.12", true },
    { "gateway", "10.77.0.201/24", kGateway, false },
    { "own address", "10.77.0.202/24", "10.77.0.1", false },
    { "broadcast", "10.77.0.203/24", "10.77.0.255", false },
    { "administrator's entry", "10.77.0.204/24", "10.77.0.77", false },
    { "site's route", "10.77.0.205/24", "10.99.0.9", false },
};

// What the program may add to and must leave in the host's tables: every
// route of every table, the static entries, and the gateway's entry.
std::string Watched()
{
    return Output(
        "ip -4 route show table all; ip -4 neigh show nud permanent; ip -4 neigh show " + std::string(kGateway));
}

// The lab, made once for all tests: a host namespace with a default route
// through a gateway it has learnt, an administrator's static entry and a
// site's static route, and the devices.
class TLab {
public:
    bool Make()
    {
        m_host = m_net.AddNamespace("host");
        if (m_host.empty() || !m_net.Connect(m_host, "eth0", {}, { "10.77.0.1/24" })
            || !m_net.IpBatch(m_host,
                { "route add default via " + std::string(kGateway),
                    "neigh replace " + std::string(kGateway) + " lladdr " + kGatewayMac + " dev eth0 nud stale",
                    "neigh add 10.77.0.77 lladdr 02:00:5e:10:00:77 dev eth0 nud permanent",
                    "route add 10.99.0.9/32 dev eth0 proto static" }))
            return Fail("host");
        const char* bin = std::getenv("TWL_BIN_DIR");
        if (!bin)
            return Fail("TWL_BIN_DIR is not set");
        for (std::size_t i = 0; i < std::size(kDevices); ++i) {
            const tDEVICE& d = kDevices[i];
            const std::string name = "d" + std::to_string(i + 1);
            char mac[18];
            std::snprintf(mac, sizeof mac, "02:4c:41:42:01:%02zx", i + 1);
            const std::string ns = m_net.AddNamespace(name);
            if (ns.empty() || !m_net.Connect(ns, "eth0", mac, { d.ifAddress }))
                return Fail(name);
            const std::string ready = setup.directory + "/" + name + ".ready";
            std::vector<std::string> argv { std::string(bin) + "/twinlane-sim", "--interface", "eth0", "--ip",
                d.reported, "--bind", "0.0.0.0", "--name", name, "--ready-file", ready };
            if (d.honest)
                argv.push_back("--manage-interface");
            if (m_net.Start(ns, argv) <= 0 || !WaitFor([&] { return ::access(ready.c_str(), F_OK) == 0; }))
                return Fail(name + " did not start");
            m_macs[d.reported] = mac;
        }
        return true;
    }
    const std::string& Host() const { return m_host; }
    lab::LabNet& Net() { return m_net; }
    const std::string& Error() const { return m_error; }
    std::string MacOf(const std::string& reported) const { return m_macs.at(reported); }

private:
    bool Fail(const std::string& what)
    {
        m_error = what + ": " + m_net.Error();
        return false;
    }

    lab::LabNet m_net;
    std::string m_host;
    std::string m_error;
    std::map<std::string, std::string> m_macs;
};

TLab* theLab = nullptr;

// In the child: the main window of the program as the user runs it, with
// plain device pages (no browser), the real search, its scan done.
struct TWindow {
    TWindow()
    {
        TTwinlane::SetModuleFactory([](QWidget* host, TIOObject* product, int modelIndex) -> TIOMod* {
            auto* m = new TModQ6120(modelIndex);
            m->Attach(new QLabel(QStringLiteral("device page")), host, product);
            return m;
        });
        // Message boxes get Yes (else OK); every other dialog is left alone:
        // the search dialog closes by itself when it is done.
        answerer.eachDialog = [](QWidget*) { return true; };
        window = std::make_unique<TfmMain>();
        window->show();
        // No banner beside the test program: that box is not what is tested.
        answerer.texts.clear();
        window->Timer1Timer();
    }
    ~TWindow()
    {
        if (window) {
            window->close();
            window.reset();
        }
        TTwinlane::SetModuleFactory({});
    }

    // The warning of each server's node, by address ("" for none).
    std::map<QString, QString> Warnings() const
    {
        std::map<QString, QString> out;
        for (QTreeWidgetItem* n : NodesInTreeOrder(window->tvXRT)) {
            if (const TIOObject* o = NodeObject(n); o && o->Kind == okModule)
                out[static_cast<const TIOMod*>(o)->Address] = NodeWarning(n);
        }
        return out;
    }
    QString Status() const { return window->lbStatus->text(); }

    twltest::ModalAnswerer answerer { QMessageBox::Yes };
    std::unique_ptr<TfmMain> window;
};

// The route helpers this process started.
std::vector<pid_t> OwnHelpers()
{
    std::vector<pid_t> helpers;
    for (const auto& [pid, status] : ProcessStatuses())
        if (status.find("Name:\ttwl-route-helpe") != std::string::npos
            && status.find("PPid:\t" + std::to_string(::getpid()) + "\n") != std::string::npos
            && status.find("State:\tZ") == std::string::npos)
            helpers.push_back(pid);
    return helpers;
}

bool Eventually(const std::function<bool()>& check)
{
    return QTest::qWaitFor(check, 20000); // generous: a loaded two-core machine
}

// Lines of after that are not in before.
std::vector<std::string> Added(const std::string& before, const std::string& after)
{
    std::vector<std::string> added;
    std::istringstream lines(after);
    for (std::string line; std::getline(lines, line);) {
        if (before.find(line + "\n") == std::string::npos)
            added.push_back(line);
    }
    return added;
}

// QVERIFY2 with the whole text: QVERIFY2 cuts its message at 1 KiB, less
// than the tables and lists these checks show.
#define VERIFY_SHOWING(condition, text)                                                                                \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            QFAIL(("'" #condition "' failed:\n" + std::string(text)).c_str());                                         \
    } while (false)

std::string BeforeAfter(const std::string& before, const std::string& after)
{
    return "before:\n" + before + "after:\n" + after;
}

} // namespace

// This process makes no application (see main): each window runs in a
// forked child that became the user and makes its own there, which it could
// not beside one copied from its parent, whose threads a fork leaves behind.
class TestOperatorScan : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!unavailable.empty())
            QSKIP(unavailable.c_str());
        theLab = new TLab;
        if (!theLab->Make()) {
            unavailable = "lab: " + theLab->Error();
            QSKIP(unavailable.c_str());
        }
    }
    void cleanupTestCase()
    {
        delete theLab;
        theLab = nullptr;
    }
    void init() { m_settings = setup.directory + "/machine-" + std::to_string(::getpid()) + ".ini"; }

    void hostileDevicesGetNoRouteAndSayWhy();
    void killedHelperIsStartedAgainOnce();
    void operatorOutsideTheGroupIsToldOnce();

private:
    // Runs task in the lab's host namespace as the user, inside an
    // application; its text.
    std::string AsUser(const TUser& user, bool inGroup, const std::function<std::string()>& task)
    {
        const std::string settings = m_settings;
        return theLab->Net()
            .RunIn(theLab->Host(),
                [&] {
                    if (!setup.Become(user, inGroup))
                        return std::string("could not become the user\n");
                    ::setenv("KORVEL_MACHINE_SETTINGS", settings.c_str(), 1);
                    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
                    int argc = 1;
                    char name[] = "test_operatorScan";
                    char* argv[] = { name, nullptr };
                    QApplication app(argc, argv);
                    if (BindDevscan(qEnvironmentVariable("TWL_BIN_DIR")) != dbOk)
                        return "devscan: " + DevscanBindErrorText().toStdString() + "\n";
                    return task();
                })
            .value_or("the task did not end normally");
    }
    std::string HostWatched()
    {
        return theLab->Net().RunIn(theLab->Host(), [] { return Watched(); }).value_or("?");
    }

    std::string m_settings;
};

// A QtTest check in the child would be recorded only in the child's copy of
// the test log: the child reports what it found wrong as text instead, and
// this process checks that.
void TestOperatorScan::hostileDevicesGetNoRouteAndSayWhy()
{
    const std::string before = HostWatched();
    const std::string wrong = AsUser(setup.operatorUser, true, [&] {
        std::string wrong;
        auto expect = [&](bool ok, const std::string& what) {
            if (!ok)
                wrong += what + "\n";
        };
        TWindow w;
        expect(w.answerer.texts.isEmpty(), "no box: " + w.answerer.texts.join('|').toStdString());
        const std::map<QString, QString> warnings = w.Warnings();
        // Every server still gets its module and node.
        expect(warnings.size() == std::size(kDevices), "a node for each server: " + std::to_string(warnings.size()));
        using R = routehelper::TReason;
        const std::map<QString, R> refused { { kGateway, R::Gateway }, { "10.77.0.1", R::OwnAddress },
            { "10.77.0.255", R::SubnetAddress }, { "10.77.0.77", R::PermanentEntry },
            { "10.99.0.9", R::ForeignRoute } };
        for (const auto& [address, warning] : warnings) {
            const auto hostile = refused.find(address);
            const QString expected = hostile == refused.end()
                ? QString()
                : QStringLiteral("No route written to %1: %2")
                      .arg(address, QLatin1String(routehelper::ReasonText(hostile->second)));
            expect(warning == expected, "node of " + address.toStdString() + ": \"" + warning.toStdString() + "\"");
        }
        expect(w.Status() == QLatin1String("Ready - 5 I/O servers have no route (see their nodes)"),
            "status: " + w.Status().toStdString());
        // The exported list, read back by a reader not written here: each
        // server with its MAC, adapter, local address and route state.
        const std::string csvPath = setup.operatorUser.runtime + "/servers.csv";
        expect(w.window->ExportServerList(QString::fromStdString(csvPath)), "the list exported");
        std::istringstream read(Output("/usr/bin/python3 -c 'import csv, sys\n"
                                       "for r in csv.reader(open(sys.argv[1], encoding=\"latin-1\", newline=\"\")):"
                                       " print(\"|\".join(r))' "
            + csvPath));
        std::vector<std::string> records;
        for (std::string line; std::getline(read, line);)
            records.push_back(line);
        std::vector<std::string> wanted;
        for (const tDEVICE& d : kDevices) {
            const auto hostile = refused.find(QString::fromLatin1(d.reported));
            std::string mac = theLab->MacOf(d.reported);
            std::replace(mac.begin(), mac.end(), ':', '-');
            std::transform(mac.begin(), mac.end(), mac.begin(), [](unsigned char c) { return std::toupper(c); });
            wanted.push_back(std::string(d.reported) + "|" + mac + "|Q6120|" + ModelDescriptions.at(0).toStdString()
                + "|eth0|10.77.0.1|"
                + (hostile == refused.end() ? "written"
                                            : std::string("refused: ") + routehelper::ReasonText(hostile->second))
                + "|");
        }
        std::sort(wanted.begin(), wanted.end());
        const std::string header = records.empty() ? "" : records.front();
        if (!records.empty())
            records.erase(records.begin());
        std::sort(records.begin(), records.end());
        expect(header == "Address|MAC Address|Model|Description|Adapter|Local Address|Route|Last Operation",
            "header: " + header);
        std::string recordsText;
        for (const std::string& r : records)
            recordsText += r + "\n";
        expect(records == wanted, "exported:\n" + recordsText);
        // The honest ones have their route and entry, and nothing else is new.
        std::vector<std::string> added = Added(before, Watched());
        std::sort(added.begin(), added.end());
        std::vector<std::string> honest {
            "10.77.0.11 dev eth0 lladdr " + theLab->MacOf("10.77.0.11") + " PERMANENT proto 84 ",
            "10.88.0.12 dev eth0 lladdr " + theLab->MacOf("10.88.0.12") + " PERMANENT proto 84 ",
            "10.77.0.11 dev eth0 proto 84 scope link src 10.77.0.1 metric 20 ",
            "10.88.0.12 dev eth0 proto 84 scope link src 10.77.0.1 metric 20 ",
        };
        std::sort(honest.begin(), honest.end());
        std::string addedText;
        for (const std::string& line : added)
            addedText += line + "\n";
        expect(added == honest, "added:\n" + addedText);
        w.window->close();
        w.window.reset();
        expect(Watched() == before, "after the exit:\n" + Watched());
        return wrong;
    });
    VERIFY_SHOWING(wrong.empty(), wrong);
    // The gateway's entry is still the learnt one; the site's route and the
    // administrator's entry are still there.
    const std::string after = HostWatched();
    VERIFY_SHOWING(after == before, BeforeAfter(before, after));
    VERIFY_SHOWING(
        after.find(std::string(kGateway) + " dev eth0 lladdr " + kGatewayMac + " STALE") != std::string::npos, after);
    VERIFY_SHOWING(after.find("10.99.0.9 dev eth0 proto static scope link") != std::string::npos, after);
    VERIFY_SHOWING(after.find("10.77.0.77 dev eth0 lladdr 02:00:5e:10:00:77 PERMANENT") != std::string::npos, after);
}

// The helper killed while the window runs: it is started again once, and
// the routes are back; killed a second time, the nodes and the status line
// say so, and the exit still leaves the tables as before.
void TestOperatorScan::killedHelperIsStartedAgainOnce()
{
    const std::string before = HostWatched();
    const std::string wrong = AsUser(setup.operatorUser, true, [&] {
        std::string wrong;
        auto expect = [&](bool ok, const std::string& what) {
            if (!ok)
                wrong += what + "\n";
        };
        const QString foreign = QStringLiteral("10.88.0.12");
        auto routed = [] { return Output("ip route show 10.88.0.12 proto 84").find("metric 20") != std::string::npos; };
        TWindow w;
        std::vector<pid_t> helpers = OwnHelpers();
        expect(helpers.size() == 1 && routed(), "a helper and the route at first");
        if (helpers.size() != 1)
            return wrong;
        ::kill(helpers[0], SIGKILL);
        expect(Eventually([&] {
            const std::vector<pid_t> now = OwnHelpers();
            return now.size() == 1 && now[0] != helpers[0] && routed() && w.Warnings()[foreign].isEmpty();
        }),
            "started again, the route written again: " + w.Warnings()[foreign].toStdString());
        expect(w.Status().startsWith(QLatin1String("Ready - 5 ")), "status: " + w.Status().toStdString());
        helpers = OwnHelpers();
        if (helpers.size() != 1)
            return wrong + "no second helper\n";
        ::kill(helpers[0], SIGKILL);
        const QString gone = QStringLiteral("No route written to 10.88.0.12: ")
            + QLatin1String(routehelper::ReasonText(routehelper::TReason::NoHelper));
        expect(Eventually([&] { return w.Warnings()[foreign] == gone; }),
            "the node says the helper is gone: " + w.Warnings()[foreign].toStdString());
        expect(OwnHelpers().empty(), "not started a second time");
        expect(w.Status() == QLatin1String("Ready - 7 I/O servers have no route (see their nodes)"),
            "status: " + w.Status().toStdString());
        w.window->close();
        w.window.reset();
        expect(Watched() == before, "after the exit:\n" + Watched());
        return wrong;
    });
    VERIFY_SHOWING(wrong.empty(), wrong);
    const std::string after = HostWatched();
    VERIFY_SHOWING(after == before, BeforeAfter(before, after));
}

// An operator outside the group: the window says once a run why servers on
// other subnets can't be reached and how to join; nothing is written.
void TestOperatorScan::operatorOutsideTheGroupIsToldOnce()
{
    const std::string before = HostWatched();
    const std::string wrong = AsUser(setup.operatorUser, false, [&] {
        std::string wrong;
        auto expect = [&](bool ok, const std::string& what) {
            if (!ok)
                wrong += what + "\n";
        };
        TWindow w;
        const QStringList boxes = w.answerer.texts;
        expect(boxes.size() == 1 && boxes[0].contains(QLatin1String("other subnets"))
                && boxes[0].contains(QLatin1String("usermod -a -G twinlane twl-op-test")),
            "one box: " + boxes.join('|').toStdString());
        expect(w.Warnings().size() == std::size(kDevices), "a node for each server");
        expect(w.Warnings()[QStringLiteral("10.88.0.12")].contains(QLatin1String("not running")),
            "node: " + w.Warnings()[QStringLiteral("10.88.0.12")].toStdString());
        expect(w.Status() == QLatin1String("Ready - 7 I/O servers have no route (see their nodes)"),
            "status: " + w.Status().toStdString());
        w.window->ScanServers();
        expect(w.answerer.texts.size() == 1, "told once: " + w.answerer.texts.join('|').toStdString());
        expect(Watched() == before, "nothing written");
        return wrong;
    });
    VERIFY_SHOWING(wrong.empty(), wrong);
    const std::string after = HostWatched();
    VERIFY_SHOWING(after == before, BeforeAfter(before, after));
}

// No QApplication here, as QTEST_APPLESS_MAIN; twltest::QtExec for the
// exit code of a run that could only skip.
int main(int argc, char** argv)
{
    unavailable = setup.Make();
    int result = 0;
    {
        TestOperatorScan tc;
        QTEST_SET_MAIN_SOURCE_PATH
        result = twltest::QtExec(&tc, argc, argv);
    }
    delete theLab;
    theLab = nullptr;
    setup.Remove();
    return result;
}
#include "tst_operatorScan.moc"
