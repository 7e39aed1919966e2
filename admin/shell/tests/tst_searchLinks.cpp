// The scan on a host with several links, in a lab: two adapters on one
// segment (every server there is heard twice) and a second segment; the
// operator's choice of the adapters to search. The process lives in the
// lab's host namespace; the real devscan library searches.
#include "admin/discovery/Iphelp.h"
#include "admin/discovery/devscanBinding.h"
#include "admin/discovery/frmIPConflict.h"
#include "admin/discovery/frmSearch.h"
#include "admin/discovery/searchAdapters.h"
#include "admin/model/frmWait.h"
#include "admin/model/ioMod.h"
#include "admin/model/ioProduct.h"
#include "admin/model/ioTreeNode.h"
#include "admin/model/modQ6120.h"
#include "admin/model/pdTwinlane.h"
#include "admin/shell/frmMain.h"
#include "common/formatting.h"
#include "lab/testsupport/qt/labDevices.h"
#include "lab/testsupport/qt/labQtestMain.h"
#include "lab/testsupport/qt/modalAnswerer.h"
#include "lab/testsupport/qt/scanOperator.h"
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <mutex>

namespace {
const QString kHost = QStringLiteral("10.77.0.1");
const QString kTwin = QStringLiteral("10.77.0.2");
const QString kSecond = QStringLiteral("10.66.0.1");

// Answers the dialogs of a scan as an operator would, and keeps what they
// showed: the search's list, the conflict dialog's rows ("address mac"),
// the message boxes.
class TOperator : public twltest::ScanOperator {
public:
    int searches = 0;
    QStringList searchList; // "address mac conflict local"
    QString searchStatus;
    int conflictDialogs = 0;
    QStringList conflictRows;

private:
    void Play(QWidget* w) override
    {
        if (auto* search = qobject_cast<TfmSearch*>(w)) {
            ++searches;
            connect(search, &QDialog::finished, this, [this, search] {
                searchList.clear();
                for (const IONODE* n : *search->ResultList)
                    searchList << QStringLiteral("%1 %2 %3 %4")
                                      .arg(n->Address, n->MacAddress)
                                      .arg(int(n->Conflict))
                                      .arg(n->LocalAddress);
                searchList.sort();
                searchStatus = search->StatusPanel0->text();
            });
        } else if (auto* conflict = qobject_cast<TfmIPConflict*>(w)) {
            ++conflictDialogs;
            conflictRows = twltest::ConflictRows(conflict);
            conflictRows.sort();
            conflict->btnCancel->click(); // "Ignore these devices"
        } else if (auto* wait = qobject_cast<TfmWait*>(w)) {
            wait->accept();
        }
    }
};

using twltest::ModuleAddresses;

// The texts of the server nodes (one level below the product, by connection).
QStringList ServerNodes(TfmMain* w)
{
    QStringList out;
    const QTreeWidgetItem* product = w->tvXRT->topLevelItem(0)->child(0);
    for (int i = 0; product && i < product->childCount(); ++i)
        out << product->child(i)->text(0);
    return out;
}

int Lines(const QString& text)
{
    return int(text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
}

// What devscan itself delivers for one search on every interface: "mac local".
std::mutex answersLock;
QStringList answers;
int Collect(const DscDeviceRecord* r)
{
    const std::lock_guard lock(answersLock);
    answers << FormatMacAddress(r->MacAddress) + QLatin1Char(' ') + FormatIpAddress(r->LocalAddress);
    return 1;
}
} // namespace

class TestSearchLinks : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_temp;
    std::unique_ptr<TLabDevices> m_devices;

    std::unique_ptr<TfmMain> Window(TOperator& op)
    {
        auto w = std::make_unique<TfmMain>();
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            return nullptr;
        w->Timer1Timer();
        // No banner picture beside the test program.
        op.messages.removeIf([](const QString& m) { return m.contains(QStringLiteral("bar.jpg")); });
        return w;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        qputenv("KORVEL_MACHINE_SETTINGS", m_temp.filePath(QStringLiteral("machine.ini")).toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", m_temp.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_temp.filePath(QStringLiteral("config")).toLocal8Bit());
        TTwinlane::SetModuleFactory([](QWidget* host, TIOObject* product, int modelIndex) -> TIOMod* {
            auto* m = new TModQ6120(modelIndex);
            m->Attach(new QLabel(QStringLiteral("device page")), host, product);
            return m;
        });
        if (!InPrivateNetns())
            QSKIP("no lab here (needs root)");
        QCOMPARE(BindDevscan(qEnvironmentVariable("TWL_BIN_DIR")), dbOk);
        lab::LabNet& net = *TestLab();
        const std::string host = TestHostNamespace();
        // Two adapters on the first segment, each answering for its own
        // address only (as a computer set up so would), and a second segment.
        for (const char* name : { "arp_ignore", "arp_announce" }) {
            QFile file(QStringLiteral("/proc/sys/net/ipv4/conf/all/") + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(QByteArray(name) == "arp_ignore" ? "1" : "2") == 1);
        }
        QVERIFY2(net.Connect(host, "eth0", {}, { "10.77.0.1/24" }), net.Error().c_str());
        QVERIFY2(net.Connect(host, "eth2", {}, { "10.77.0.2/24" }), net.Error().c_str());
        QVERIFY2(net.Connect(host, "eth1", {}, { "10.66.0.1/24" }, 1), net.Error().c_str());
        m_devices = std::make_unique<TLabDevices>(net);
        QVERIFY(m_devices->AddSim(1, "10.77.0.11/24", "10.77.0.11"));
        QVERIFY(m_devices->AddSim(2, "10.88.0.12/24", "10.88.0.12", true));
        QVERIFY(m_devices->AddSim(4, "10.77.0.200/24", "10.77.0.200"));
        QVERIFY(m_devices->AddSim(5, "10.77.0.200/24", "10.77.0.200"));
        QVERIFY(m_devices->AddSim(9, "10.66.0.5/24", "10.66.0.5", false, {}, 1));
    }

    void cleanupTestCase()
    {
        TTwinlane::SetModuleFactory({});
        m_devices.reset();
    }

    // Every server of the first segment is heard through both adapters; the
    // scan keeps one record of each (the first answer's), so only the pair
    // that shares an address goes to the conflict dialog, and every other
    // server gets one node, one route and one neighbour entry.
    void twinLinksHearEachServerOnce()
    {
        const std::string host = TestHostNamespace();
        {
            // The lab does what it is for: two answers from each there.
            answers.clear();
            Devscan.setSearchOpt(1000, 5);
            Devscan.enumSearch(-1, &Collect);
            for (int k : { 1, 2, 4, 5 })
                for (const QString& local : { kHost, kTwin })
                    QVERIFY2(answers.contains(MacOf(k) + QLatin1Char(' ') + local), qPrintable(answers.join('|')));
            QCOMPARE(answers.size(), 9);
        }
        const QString before = Tables(host);
        TOperator op;
        std::unique_ptr<TfmMain> w = Window(op);
        QVERIFY(w);
        QCOMPARE(op.conflictDialogs, 1);
        QCOMPARE(op.conflictRows, (QStringList { "10.77.0.200 " + MacOf(4), "10.77.0.200 " + MacOf(5) }));
        QCOMPARE(op.searchList.size(), 5);
        for (const QString& r : std::as_const(op.searchList)) {
            const QStringList parts = r.split(QLatin1Char(' '));
            QCOMPARE(
                parts.at(2), parts.at(0) == QLatin1String("10.77.0.200") ? QStringLiteral("1") : QStringLiteral("0"));
            if (parts.at(0) == QLatin1String("10.66.0.5"))
                QCOMPARE(parts.at(3), kSecond);
            else
                QVERIFY2(parts.at(3) == kHost || parts.at(3) == kTwin, qPrintable(r));
        }
        QVERIFY2(op.messages.isEmpty(), qPrintable(op.messages.join('|')));
        QCOMPARE(ModuleAddresses(w.get()), (QStringList { "10.66.0.5", "10.77.0.11", "10.88.0.12" }));
        QCOMPARE(ServerNodes(w.get()), (QStringList { "10.66.0.5", "10.77.0.11", "10.88.0.12" }));
        const QString n = QString::fromStdString(host);
        for (const QString& a :
            { QStringLiteral("10.77.0.11"), QStringLiteral("10.88.0.12"), QStringLiteral("10.66.0.5") }) {
            const QString routes = Sh(QStringLiteral("ip -n %1 route show table all %2 proto 84").arg(n, a));
            QVERIFY2(Lines(routes) == 1, qPrintable(a + QStringLiteral(": ") + routes));
            const QString entries = Sh(QStringLiteral("ip -n %1 neigh show %2 nud permanent").arg(n, a));
            QVERIFY2(Lines(entries) == 1, qPrintable(a + QStringLiteral(": ") + entries));
            QVERIFY(HostRouteOf(a) && HostRouteOf(a)->reason == routehelper::TReason::Ok);
        }
        QCOMPARE(HostRoutes->size(), 3);
        QVERIFY(w->close());
        w.reset();
        QCOMPARE(Tables(host), before);
    }

    // Only the adapters chosen are searched: the second segment alone finds
    // its server alone; the twin adapter alone finds the first segment
    // through itself; with none chosen the scan says so, searches nothing and
    // keeps the servers it has.
    void chosenAdaptersOnly()
    {
        QVERIFY(SetLeftOutAdapters({ QStringLiteral("eth0"), QStringLiteral("eth2") }));
        TOperator op;
        std::unique_ptr<TfmMain> w = Window(op);
        QVERIFY(w);
        QCOMPARE(op.searches, 1);
        QCOMPARE(op.searchList, QStringList { "10.66.0.5 " + MacOf(9) + " 0 " + kSecond });
        QCOMPARE(op.conflictDialogs, 0);
        QCOMPARE(ModuleAddresses(w.get()), QStringList { "10.66.0.5" });

        QVERIFY(SetLeftOutAdapters({ QStringLiteral("eth0"), QStringLiteral("eth1") }));
        w->ScanServers();
        QCOMPARE(op.searches, 2);
        QCOMPARE(op.searchList,
            (QStringList { "10.77.0.11 " + MacOf(1) + " 0 " + kTwin, "10.77.0.200 " + MacOf(4) + " 1 " + kTwin,
                "10.77.0.200 " + MacOf(5) + " 1 " + kTwin, "10.88.0.12 " + MacOf(2) + " 0 " + kTwin }));
        QCOMPARE(ModuleAddresses(w.get()), (QStringList { "10.77.0.11", "10.88.0.12" }));
        QVERIFY2(op.messages.isEmpty(), qPrintable(op.messages.join('|')));

        QVERIFY(SetLeftOutAdapters({ QStringLiteral("eth0"), QStringLiteral("eth1"), QStringLiteral("eth2") }));
        w->ScanServers();
        QCOMPARE(op.searches, 2); // no search dialog
        QCOMPARE(op.messages, QStringList { QString::fromLatin1(kNoAdapterChosenText) });
        QCOMPARE(ModuleAddresses(w.get()), (QStringList { "10.77.0.11", "10.88.0.12" }));
        QVERIFY(w->Ready);
        QVERIFY(w->btnAutoSearch->isEnabled());
        // The search dialog by itself does not search either, and says so.
        QList<IONODE*> list;
        {
            TfmSearch search(nullptr, &list);
            search.exec();
            QVERIFY(!search.SearchThread);
            QCOMPARE(search.StatusPanel0->text(), QStringLiteral("No adapter chosen: nothing searched"));
        }
        QVERIFY(list.isEmpty());
        QVERIFY(SetLeftOutAdapters({}));
        op.messages.clear();
        QVERIFY(w->close());
        w.reset();
    }
};

TWL_LAB_QTEST_MAIN(TestSearchLinks)
#include "tst_searchLinks.moc"
