// The search, conflict and add dialogs: their pure parts, then the dialogs
// on the offscreen platform inside a lab's host namespace, against
// simulated servers on the lab bridge and the real devscan library.
#include "admin/comm/ioGlobals.h"
#include "admin/discovery/Iphelp.h"
#include "admin/discovery/devscanBinding.h"
#include "admin/discovery/frmAdapters.h"
#include "admin/discovery/frmIPConflict.h"
#include "admin/discovery/frmModAdd.h"
#include "admin/discovery/frmSearch.h"
#include "admin/discovery/ioSearchSession.h"
#include "admin/discovery/ioSearchThread.h"
#include "admin/discovery/ipChangeFrames.h"
#include "admin/discovery/ipSetEditor.h"
#include "admin/discovery/searchAdapters.h"
#include "admin/model/ioMod.h"
#include "common/formatting.h"
#include "lab/testsupport/qt/labDevices.h"
#include "lab/testsupport/qt/labQtestMain.h"
#include "lab/testsupport/qt/modalAnswerer.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>

namespace {

using twltest::ModalAnswerer;
// The host's address on the lab bridge: the same address that Lab() gives the host link, the
// default local address of Answer, and the local address that Record writes into every record it
// builds.
const QString kHostAddress = QStringLiteral("10.77.0.1");

DscDeviceRecord Answer(const char* ip, int macLast, uint32_t productId = 0x80006120u, uint16_t code = 0x6120,
    const char* local = "10.77.0.1")
{
    // Zero-initialised, so every field that is not set below reads as zero in the session.
    DscDeviceRecord r {};
    r.ProductId = productId;
    r.ProductCode = code;
    r.IpAddress = inet_addr(ip);
    r.LocalAddress = inet_addr(local);
    // The first five bytes are fixed; pureSearchRecords checks that they format as the prefix
    // "02-4C-41-42-00-".
    const uint8_t mac[6] = { 0x02, 0x4C, 0x41, 0x42, 0x00, uint8_t(macLast) };
    std::memcpy(r.MacAddress, mac, 6);
    return r;
}

// Collects every column of one row. A missing item becomes an empty string, so comparing the
// result with a QStringList shows which cell differs instead of dereferencing null.
QStringList Row(const QTableWidget* t, int row)
{
    QStringList cells;
    for (int c = 0; c < t->columnCount(); ++c)
        cells << (t->item(row, c) ? t->item(row, c)->text() : QString());
    return cells;
}

// The real EnumSearch, watched: when it returned, for the Stop case.
std::atomic<int (*)(int, DscEnumCallback)> RealEnumSearch { nullptr };
// Reset by the stop test before each run and set only after the real call has come back. It is
// atomic because it is written wherever the enum function is called and read in the dialog's
// rowAdded slot.
std::atomic<bool> EnumReturned { false };
// Forwards to the saved real function and then marks that it has returned. It may only be
// installed after RealEnumSearch has been stored, because a null pointer here would be called.
int WatchedEnumSearch(int index, DscEnumCallback callback)
{
    const int n = RealEnumSearch.load()(index, callback);
    EnumReturned = true;
    return n;
}
// A longer listen than the dialog asks for, so that on a busy machine the
// first row still arrives while the library searches.
std::atomic<int (*)(int, int)> RealSetSearchOpt { nullptr };
// Used in place of whatever listen time the dialog asks for. The repeat count is passed through
// unchanged.
constexpr int kLongListenMs = 3000;
int LongerSearchOpt(int, int repeats)
{
    return RealSetSearchOpt.load()(kLongListenMs, repeats);
}

// Builds a heap record shaped like a search result: Kind 1 and ModelIndex 0, as pureSearchRecords
// checks, with the host as local address. The caller owns it and frees it with qDeleteAll.
// Conflict defaults to true because the conflict dialog lists only conflicting records.
IONODE* Record(const TLabDevice& d, const QString& address, bool conflict = true)
{
    auto* r = new IONODE;
    r->Kind = 1;
    r->ModelIndex = 0;
    r->LocalAddress = kHostAddress;
    r->Address = address;
    r->MacAddress = d.mac;
    r->Conflict = conflict;
    return r;
}
} // namespace

// Required so that QList<DscDeviceRecord> can be used as a QTest data column.
Q_DECLARE_METATYPE(DscDeviceRecord)

class TestFinder : public QObject {
    Q_OBJECT
private:
    // Both settings locations point into this folder from initTestCase on, so no case reads or
    // writes settings outside it.
    QTemporaryDir m_temp;
    // Stays null until Lab() first runs, and is never rebuilt afterwards.
    std::unique_ptr<TLabDevices> m_devices;
    // Empty when the lab came up. Otherwise it names the step that failed, followed by the lab's
    // own error.
    QString m_labError;

    // The lab of every device kind, built on first use.
    bool Lab()
    {
        // A later call only repeats the first outcome, so a lab that failed once fails every case
        // that needs it, with the same message.
        if (m_devices)
            return m_labError.isEmpty();
        m_devices = std::make_unique<TLabDevices>(*TestLab());
        // Records which step failed together with the lab's error and returns false, so that
        // "return fail(...)" both records and ends the setup.
        auto fail = [this](const QString& what) {
            m_labError = what + QStringLiteral(": ") + QString::fromStdString(TestLab()->Error());
            return false;
        };
        // The host side of the bridge, eth0, gets kHostAddress with a /24 prefix, so devices in
        // 10.77.0.x are on its own subnet.
        if (!TestLab()->Connect(TestHostNamespace(), "eth0", {}, { "10.77.0.1/24" }))
            return fail(QStringLiteral("host link"));
        // Each field is passed straight to AddSim. An empty ifAddress means the simulator gets no
        // interface address, and reported is the address it answers with. The first field is the
        // number later given to Device() and MacOf().
        struct TSim {
            int k;
            const char* ifAddress;
            const char* reported;
            bool defaultRoute;
        };
        const TSim sims[] = {
            { 1, "10.77.0.11/24", "10.77.0.11", false }, // the host's subnet
            { 2, "10.88.0.12/24", "10.88.0.12", true }, // a foreign subnet
            { 3, "", "0.0.0.0", false }, // unconfigured
            { 8, "", "0.0.0.0", false }, // unconfigured too
            { 4, "10.77.0.200/24", "10.77.0.200", false }, // a pair sharing one address
            { 5, "10.77.0.200/24", "10.77.0.200", false },
        };
        // The first simulator that fails to start ends the setup, and its number goes into
        // m_labError.
        for (const TSim& s : sims)
            if (!m_devices->AddSim(
                    s.k, QString::fromLatin1(s.ifAddress), QString::fromLatin1(s.reported), s.defaultRoute))
                return fail(QStringLiteral("device %1").arg(s.k));
        // Devices of other kinds: another ProductId, the same id with another code.
        if (!m_devices->AddFake(6, QStringLiteral("10.77.0.60"), 0x80001234u, 0x1234)
            || !m_devices->AddFake(7, QStringLiteral("10.77.0.61"), 0x80006120u, 0x6121))
            return fail(QStringLiteral("other kinds"));
        // The interface list is released and loaded again so that it includes the host link made
        // above. The add dialog and the search read it from there.
        ReleaseLocalInterfaces();
        LoadLocalInterfaces();
        return true;
    }

private slots:
    // Sets both settings locations before anything loads settings, so adapterChoice can predict
    // the user file's path. Binding the library must succeed here, because every lab case searches
    // through it.
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        // These variables must be set before the first LoadLocalInterfaces and before any settings
        // are read.
        qputenv("KORVEL_MACHINE_SETTINGS", m_temp.filePath(QStringLiteral("machine.ini")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_temp.filePath(QStringLiteral("config")).toLocal8Bit());
        LoadLocalInterfaces();
        // TWL_BIN_DIR names the folder beside the program that holds the library. bindingDevscan
        // binds from it again at its end.
        QCOMPARE(BindDevscan(qEnvironmentVariable("TWL_BIN_DIR")), dbOk);
    }

    // Interfaces are released before the lab devices are destroyed.
    void cleanupTestCase()
    {
        ReleaseLocalInterfaces();
        m_devices.reset();
    }

    // ---- without a network ----

    void pureSearchRecords_data()
    {
        // Each row feeds the answers to one session, in order, and expects exactly these records
        // in list order.
        QTest::addColumn<QList<DscDeviceRecord>>("answers");
        QTest::addColumn<QStringList>("records"); // "address mac-last conflict local-address"
        // q uses the default kind and local address, so it is heard through the host's first
        // adapter.
        const auto q = [](const char* ip, int mac) { return Answer(ip, mac); };
        // The same answer through the host's second adapter on that segment.
        const auto q2 = [](const char* ip, int mac) { return Answer(ip, mac, 0x80006120u, 0x6120, "10.77.0.2"); };
        QTest::newRow("two at address 0") << QList<DscDeviceRecord> { q("0.0.0.0", 1),
            q("0.0.0.0", 2) } << QStringList { "192.168.127.254 01 1 10.77.0.1", "192.168.127.254 02 1 10.77.0.1" };
        QTest::newRow("three sharing one")
            << QList<DscDeviceRecord> { q("10.0.0.5", 1), q("10.0.0.6", 2), q("10.0.0.5", 3), q("10.0.0.5", 4) }
            << QStringList { "10.0.0.5 01 1 10.77.0.1", "10.0.0.6 02 0 10.77.0.1", "10.0.0.5 03 1 10.77.0.1",
                   "10.0.0.5 04 1 10.77.0.1" };
        // One server heard through two adapters is one record, the first
        // answer's; the same address with another MAC is still a conflict.
        QTest::newRow("heard twice") << QList<DscDeviceRecord> { q("10.0.0.7", 1), q2("10.0.0.7", 1) }
                                     << QStringList { "10.0.0.7 01 0 10.77.0.1" };
        // The record keeps the local address of whichever adapter answered first, here 10.77.0.2.
        QTest::newRow("heard twice, second adapter first") << QList<DscDeviceRecord> { q2("10.0.0.7", 1),
            q("10.0.0.7", 1) } << QStringList { "10.0.0.7 01 0 10.77.0.2" };
        QTest::newRow("unconfigured heard twice") << QList<DscDeviceRecord> { q("0.0.0.0", 3), q2("0.0.0.0", 3) }
                                                  << QStringList { "192.168.127.254 03 0 10.77.0.1" };
        // Each MAC is listed once, in the order of its first answer, and the two still conflict
        // with each other.
        QTest::newRow("a pair, each heard twice")
            << QList<DscDeviceRecord> { q("10.0.0.7", 1), q("10.0.0.7", 2), q2("10.0.0.7", 2), q2("10.0.0.7", 1) }
            << QStringList { "10.0.0.7 01 1 10.77.0.1", "10.0.0.7 02 1 10.77.0.1" };
        // A MAC that answers from two addresses yields two records, and neither conflicts.
        QTest::newRow("one MAC at two addresses") << QList<DscDeviceRecord> { q("10.0.0.7", 1),
            q2("10.0.0.8", 1) } << QStringList { "10.0.0.7 01 0 10.77.0.1", "10.0.0.8 01 0 10.77.0.2" };
        // The answer with the other product id and the one with the other code are both dropped;
        // only MAC 02 remains.
        QTest::newRow("other kinds skipped") << QList<DscDeviceRecord> { Answer("10.0.0.8", 1, 0x80001234u, 0x6120),
            q("10.0.0.9", 2), Answer("10.0.0.9", 3, 0x80006120u, 0x1234) }
                                             << QStringList { "10.0.0.9 02 0 10.77.0.1" };
    }
    // Feeds each answer through TakeRecord, formats the list the way the data column is written,
    // and then checks that Stop and a null record end the search without adding anything.
    void pureSearchRecords()
    {
        QFETCH(QList<DscDeviceRecord>, answers);
        QFETCH(QStringList, records);
        QList<IONODE*> list;
        QStringList handed;
        // The session appends the new records to list and calls the lambda once for each record it
        // adds.
        TSearchSession session(&list, [&handed](const IONODE& r) { handed << r.Address; });
        for (const DscDeviceRecord& a : answers)
            QCOMPARE(session.TakeRecord(&a), 1);
        QStringList got;
        for (const IONODE* r : list) {
            // Address, the last two MAC characters, the conflict flag as 0 or 1, and the local
            // address, in the same order as the data strings.
            got << QStringLiteral("%1 %2 %3 %4")
                       .arg(r->Address, r->MacAddress.right(2))
                       .arg(int(r->Conflict))
                       .arg(r->LocalAddress);
            QCOMPARE(r->Kind, 1);
            QCOMPARE(r->ModelIndex, 0);
            // The MAC is stored upper case with hyphens between bytes.
            QCOMPARE(r->MacAddress.left(15), QStringLiteral("02-4C-41-42-00-"));
            QVERIFY(r->PortAddress.isEmpty());
        }
        QCOMPARE(got, records);
        // Duplicates and skipped kinds are never handed over, so the number handed equals the
        // number of records.
        QCOMPARE(handed.size(), list.size()); // each record handed over once, in order
        // After Stop nothing more is taken, and a null record ends it too.
        session.StopSearch = true;
        const DscDeviceRecord late = Answer("10.0.0.99", 9);
        // With StopSearch set, an answer returns 0 and adds no record.
        QCOMPARE(session.TakeRecord(&late), 0);
        session.StopSearch = false;
        // A null record returns 0 even when no stop was asked for.
        QCOMPARE(session.TakeRecord(nullptr), 0);
        // Neither the late answer nor the null one grew the list.
        QCOMPARE(list.size(), records.size());
        qDeleteAll(list);
        // No active session: the callback ends the search.
        QCOMPARE(TSearchSession::Callback(&late), 0);
    }

    // Compares the built frames byte for byte with fixed hex strings. toHex with a separator, in
    // upper case, makes a mismatch easy to read in the log.
    void pureFrames()
    {
        const auto frame = SetIpRequest({ 10, 0, 0, 5 });
        const QByteArray bytes(reinterpret_cast<const char*>(frame.data()), int(frame.size()));
        QCOMPARE(bytes.toHex(' ').toUpper(), QByteArray("00 3E 00 00 00 0B 01 10 10 22 00 02 04 0A 00 00 05"));
        // RestartRequest is a fixed value rather than a function, so it is compared as it is.
        const QByteArray restart(reinterpret_cast<const char*>(RestartRequest.data()), int(RestartRequest.size()));
        QCOMPARE(restart.toHex(' ').toUpper(), QByteArray("00 3D 00 00 00 06 01 08 00 01 FF 00"));
    }

    // CheckNewAddress takes the typed text and the current address. It trims blanks, reports
    // acUnchanged when the text equals the current address, and reports acNotDotted for anything
    // that is not four plain decimal octets of 0 to 255 without signs or leading zeros. Dotted
    // addresses that cannot belong to a host give acNotHost.
    void pureAddressCheck_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("check");
        QTest::newRow("good") << "10.0.0.5" << int(acOk);
        QTest::newRow("blanks around") << " 10.0.0.5 " << int(acOk);
        QTest::newRow("unchanged") << "10.77.0.200" << int(acUnchanged);
        QTest::newRow("empty") << "" << int(acNotDotted);
        QTest::newRow("host name") << "plc-9" << int(acNotDotted);
        QTest::newRow("three parts") << "10.0.5" << int(acNotDotted);
        QTest::newRow("octet over 255") << "10.0.0.256" << int(acNotDotted);
        QTest::newRow("leading zero") << "10.0.0.05" << int(acNotDotted);
        QTest::newRow("sign") << "10.0.0.+5" << int(acNotDotted);
        QTest::newRow("this network") << "0.1.2.3" << int(acNotHost);
        QTest::newRow("loopback") << "127.0.0.2" << int(acNotHost);
        QTest::newRow("multicast") << "224.0.0.1" << int(acNotHost);
        QTest::newRow("broadcast") << "255.255.255.255" << int(acNotHost);
    }
    // On acOk the parsed octets are written out. For every other result, AddressCheckText must
    // give a non-empty message for that text.
    void pureAddressCheck()
    {
        QFETCH(QString, text);
        QFETCH(int, check);
        // Zeroed first, so a check that wrote nothing would fail the octet comparison.
        std::array<uint8_t, 4> octets {};
        QCOMPARE(int(CheckNewAddress(text, QStringLiteral("10.77.0.200"), &octets)), check);
        if (check == acOk)
            QCOMPARE(octets, (std::array<uint8_t, 4> { 10, 0, 0, 5 }));
        else
            QVERIFY(!AddressCheckText(TAddressCheck(check), text).isEmpty());
    }

    // Three folders: one with the full library, one with none, and one with a library that lacks
    // one function.
    void bindingDevscan_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("named"); // parts of the error text
        QTest::newRow("beside the program") << qEnvironmentVariable("TWL_BIN_DIR") << int(dbOk) << QStringList {};
        // The temporary folder holds no library, so the error carries the loader's own "cannot
        // open" text.
        QTest::newRow("nowhere") << m_temp.path() << int(dbNotFound)
                                 << QStringList { "libdevscan.so", "cannot open shared object file" };
        // TWL_PARTIAL_DEVSCAN_DIR comes from the build. Its library loads, but the error names the
        // missing enum function.
        QTest::newRow("a function missing") << QStringLiteral(TWL_PARTIAL_DEVSCAN_DIR) << int(dbMissingFunction)
                                            << QStringList { "libdevscan.so", "dsc_EnumSearch" };
    }
    // Checks that the bind result, DevscanBound() and the enum pointer agree. After a failed bind,
    // the pointer is null even though an earlier bind had succeeded. It always binds the real
    // library again at the end, so the lab cases that follow can search.
    void bindingDevscan()
    {
        QFETCH(QString, dir);
        QFETCH(int, result);
        QFETCH(QStringList, named);
        QCOMPARE(int(BindDevscan(dir)), result);
        QCOMPARE(DevscanBound(), result == dbOk);
        QCOMPARE(Devscan.enumSearch != nullptr, result == dbOk);
        for (const QString& part : named)
            QVERIFY2(DevscanBindErrorText().contains(part), qPrintable(DevscanBindErrorText()));
        // A successful bind leaves no error text from an earlier failure.
        if (result == dbOk)
            QVERIFY(DevscanBindErrorText().isEmpty());
        // Whatever happened, the real one for the cases that follow.
        QCOMPARE(BindDevscan(qEnvironmentVariable("TWL_BIN_DIR")), dbOk);
    }

    // ---- in the lab ----

    void searchListsTheLabKinds()
    {
        // Lab cases run only inside a private network namespace; elsewhere they are skipped, and
        // the message says that root is needed.
        if (!InPrivateNetns())
            QSKIP("no lab here (needs root)");
        QVERIFY2(Lab(), qPrintable(m_labError));
        QList<IONODE*> list;
        // The dialog fills the given list with heap records that the caller frees, and needs no
        // input to run.
        TfmSearch search(nullptr, &list);
        QCOMPARE(search.windowTitle(), QStringLiteral("Auto Searching for Twinlane I/O Server(s)  ..."));
        QCOMPARE(search.size(), QSize(598, 311));
        QCOMPARE(search.lbFound->text(), QStringLiteral("0"));
        QVERIFY(!search.btnStop->isEnabled());
        // The self-close in exec takes at least 1900 ms, the check's allowance for four ticks of
        // 500 ms (2000 ms). In that time TicksLeft counts down from 3 to 0 while the progress bar
        // rises to 3.
        QCOMPARE(search.TimerAuto->interval(), 200);
        QCOMPARE(search.Timer1->interval(), 500);
        QCOMPARE(search.TicksLeft, 3);
        QElapsedTimer clock;
        clock.start();
        // Blocks until the dialog closes itself; nothing is clicked.
        search.exec();
        // It closed itself, on the fourth tick or soon after the library returned.
        QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(search.TicksLeft, 0);
        QCOMPARE(search.ProgressBar1->value(), 3);
        QCOMPARE(search.StatusPanel0->text(), QStringLiteral("Search for Twinlane modules..."));

        // One record per Q6120, rows in the order of the list, which is the
        // order of the answers; the other kinds are not there.
        QCOMPARE(list.size(), 6);
        // One table row for each record, numbered from 1 in list order.
        QCOMPARE(search.lvEnum->rowCount(), 6);
        QCOMPARE(search.lbFound->text(), QStringLiteral("6"));
        QSet<QString> macs;
        for (int i = 0; i < list.size(); ++i) {
            const IONODE* r = list.at(i);
            // The columns are the 1-based row number, the model name, the address, the MAC and the
            // description at ModelIndex 0.
            QCOMPARE(Row(search.lvEnum, i),
                (QStringList { QString::number(i + 1), "Q6120", r->Address, r->MacAddress, ModelDescriptions.at(0) }));
            // Maps a found MAC back to its simulator. A null result means something outside the
            // lab answered.
            const TLabDevice* d = m_devices->ByMac(r->MacAddress);
            QVERIFY2(d, qPrintable(r->MacAddress));
            const QString expected
                = d->address == QLatin1String("0.0.0.0") ? QStringLiteral("192.168.127.254") : d->address;
            QCOMPARE(r->Address, expected);
            // Every answer, including the one from device 2 on its foreign subnet, is recorded as
            // heard through the host's bridge address.
            QCOMPARE(r->LocalAddress, kHostAddress);
            QCOMPARE(r->ProductId, int32_t(0x80006120u));
            QCOMPARE(r->ProductCode, 0x6120);
            // The pair and the two unconfigured ones collide.
            const bool shared
                = r->Address == QLatin1String("10.77.0.200") || r->Address == QLatin1String("192.168.127.254");
            QCOMPARE(r->Conflict, shared);
            macs << r->MacAddress;
        }
        // Exactly the six simulators. Fakes 6 and 7 are other kinds and must be absent.
        QCOMPARE(macs, (QSet<QString> { MacOf(1), MacOf(2), MacOf(3), MacOf(8), MacOf(4), MacOf(5) }));
        qDeleteAll(list);
    }

    // Swaps in an empty interface list, so the dialog starts no search thread, finds nothing, and
    // still closes itself after its ticks, within 30 s. It needs no lab devices.
    void searchWithoutInterface()
    {
        if (!InPrivateNetns())
            QSKIP("no lab here (needs root)");
        // The list of interfaces is what the search looks at.
        QList<tIPNODE>* saved = LocalInterfaces;
        QList<tIPNODE> none;
        // The real list is put back straight after exec and before any check, so that a failing
        // check cannot leave this local list installed once it is destroyed.
        LocalInterfaces = &none;
        QList<IONODE*> list;
        TfmSearch search(nullptr, &list);
        QElapsedTimer clock;
        clock.start();
        search.exec(); // closes by itself
        LocalInterfaces = saved;
        QVERIFY(!search.SearchThread);
        QCOMPARE(search.lbFound->text(), QStringLiteral("0"));
        QCOMPARE(search.lvEnum->rowCount(), 0);
        QVERIFY(list.isEmpty());
        QVERIFY(clock.elapsed() >= 1900);
        QVERIFY(clock.elapsed() < 30000);
    }

    // Runs the stop case twice: once through the Stop button and once through the Escape key.
    void stopWaitsForTheLibrary_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Stop") << false;
        QTest::newRow("Escape") << true;
    }
    // Wraps two library functions, stops the search on the first row that arrives, and checks four
    // things: the library was still searching at that moment, the dialog closed only after the
    // enum call returned, no thread was left, and the result was Rejected.
    void stopWaitsForTheLibrary()
    {
        QFETCH(bool, escape);
        if (!InPrivateNetns())
            QSKIP("no lab here (needs root)");
        QVERIFY2(Lab(), qPrintable(m_labError));
        // The real pointer must be saved before the wrapper is installed, because the wrapper
        // calls through the saved copy.
        RealEnumSearch = Devscan.enumSearch;
        Devscan.enumSearch = &WatchedEnumSearch;
        RealSetSearchOpt = Devscan.setSearchOpt;
        Devscan.setSearchOpt = &LongerSearchOpt;
        // Cleared here because a previous data row leaves it set.
        EnumReturned = false;
        QList<IONODE*> list;
        TfmSearch search(nullptr, &list);
        // A long listen, so that Stop comes while the library still searches.
        bool stoppedEarly = false;
        QElapsedTimer stopClock;
        // Acts on the first row only: once stopClock is running, later rows return at once.
        // Because the dialog is the context object, the connection ends with it.
        connect(&search, &TfmSearch::rowAdded, &search, [&] {
            if (stopClock.isValid())
                return;
            // Read before stopping, so it is true only if the library was still inside its call.
            stoppedEarly = !EnumReturned;
            stopClock.start();
            if (escape)
                QTest::keyClick(&search, Qt::Key_Escape);
            else
                QTest::mouseClick(search.btnStop, Qt::LeftButton);
        });
        // Escape before the search started does nothing.
        search.show();
        // Escape is pressed while the dialog is shown but before exec has started the search; the
        // dialog must stay open.
        QTest::keyClick(&search, Qt::Key_Escape);
        QVERIFY(search.isVisible());
        search.exec();
        // Stays -1 if no row ever arrived, and the validity check below then fails.
        const qint64 stopToClose = stopClock.isValid() ? stopClock.elapsed() : -1;
        // Both real functions are restored before any check, so the following cases search with
        // them even if this one fails.
        Devscan.enumSearch = RealEnumSearch.load();
        Devscan.setSearchOpt = RealSetSearchOpt.load();
        // The wrapper's three-second listen was set inside the library, so the listen options are
        // set again, to 1000 and 5, for the cases that follow.
        Devscan.setSearchOpt(1000, 5);
        QVERIFY(stopClock.isValid());
        QVERIFY(stoppedEarly);
        // Closed only after dsc_EnumSearch had returned, and that was soon:
        // a library that kept listening would hold the dialog.
        QVERIFY(EnumReturned);
        QVERIFY(!search.SearchThread);
        // From stop to close in under 10 s.
        QVERIFY2(stopToClose < 10000, qPrintable(QString::number(stopToClose)));
        QCOMPARE(search.result(), int(QDialog::Rejected));
        QVERIFY(search.StopRequested());
        // Nothing after Stop was listed: every record has its row.
        QCOMPARE(search.lvEnum->rowCount(), list.size());
        qDeleteAll(list);
    }

    // Lists three records of which only the pair conflicts. It works the address editor of the
    // first row through three outcomes: a refusal, an invalid address and an accepted change. It
    // then checks the frames, the restored host tables, the device's new address, and a new search
    // without conflicts.
    void conflictChangesOneDevice()
    {
        if (!InPrivateNetns())
            QSKIP("no lab here (needs root)");
        QVERIFY2(Lab(), qPrintable(m_labError));
        const TLabDevice& first = m_devices->Device(4);
        const TLabDevice& second = m_devices->Device(5);
        // A snapshot of the host's tables, compared after the change to show that the temporary
        // route and neighbour entry were removed.
        const QString before = Tables(TestHostNamespace());
        QList<IONODE*> list { Record(m_devices->Device(1), "10.77.0.11", false), Record(first, "10.77.0.200"),
            Record(second, "10.77.0.200") };
        TfmIPConflict dialog(nullptr, &list);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("IP Address Conflict"));
        QCOMPARE(dialog.size(), QSize(643, 294));
        QCOMPARE(dialog.xgIP->rowCount(), 2); // only the conflicting ones
        QCOMPARE(
            Row(dialog.xgIP, 0), (QStringList { "1", "Q6120", "10.77.0.200", first.mac, ModelDescriptions.at(0) }));
        QCOMPARE(
            Row(dialog.xgIP, 1), (QStringList { "2", "Q6120", "10.77.0.200", second.mac, ModelDescriptions.at(0) }));
        // OK (Re-Search) stays disabled until an address has been changed.
        QVERIFY(!dialog.btnOK->isEnabled());
        QCOMPARE(dialog.btnOK->text(), QStringLiteral("Re-Search"));
        QCOMPARE(dialog.btnCancel->text(), QStringLiteral("Ignore these devices"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The address cell of the first row is open in its editor.
        QTRY_VERIFY(dialog.xgIP->findChild<TIPSetEditor*>());
        auto* editor = dialog.xgIP->findChild<TIPSetEditor*>();
        QCOMPARE(dialog.xgIP->currentRow(), 0);
        QCOMPARE(editor->Text(), QStringLiteral("10.77.0.200"));
        QCOMPARE(editor->btnSet->text(), QStringLiteral("Set"));

        {
            // Answered No: nothing is sent, nothing changes.
            ModalAnswerer no(QMessageBox::No, ModalAnswerer::OtherDialogs::Accept);
            // Answered No, so nothing goes to the device and OK stays disabled.
            editor->etAddress->setText(QStringLiteral("10.77.0.210"));
            QTest::mouseClick(editor->btnSet, Qt::LeftButton);
            QCOMPARE(no.texts, QStringList { "Change IP address from 10.77.0.200 to 10.77.0.210 ?" });
            QVERIFY(!dialog.btnOK->isEnabled());
            QVERIFY(first.Frames().isEmpty());
        }
        {
            // Not an address: told, not asked, not sent.
            ModalAnswerer ok(QMessageBox::Ok, ModalAnswerer::OtherDialogs::Accept);
            // The text fails the address check, so the user is told with a message that names it,
            // and is not asked.
            editor->etAddress->setText(QStringLiteral("10.77.0.300"));
            QTest::mouseClick(editor->btnSet, Qt::LeftButton);
            QCOMPARE(ok.texts.size(), 1);
            QVERIFY(ok.texts.first().contains(QStringLiteral("10.77.0.300")));
            QVERIFY(!dialog.btnOK->isEnabled());
            QVERIFY(first.Frames().isEmpty());
        }
        // Held in a unique_ptr so that it can be ended at a chosen point, after its texts and
        // dialog classes have been copied out.
        auto yes = std::make_unique<ModalAnswerer>(QMessageBox::Yes, ModalAnswerer::OtherDialogs::Accept);
        editor->etAddress->setText(QStringLiteral("10.77.0.210"));
        // The signal's second argument tells whether the change succeeded.
        QSignalSpy attempts(&dialog, &TfmIPConflict::changeAttempted);
        QTest::mouseClick(editor->btnSet, Qt::LeftButton);
        // The change runs as an operation of its own; the dialog lives on.
        QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 1, 30000);
        const QStringList answered = yes->texts;
        // The conflict dialog itself may be seen again when it comes back on
        // top after the question; only the dialogs the change opened count.
        QStringList dialogs = yes->dialogClasses;
        // Only the dialogs opened by the change count, so a reappearing conflict dialog is removed
        // from the list.
        dialogs.removeAll(QStringLiteral("TfmIPConflict"));
        yes.reset();
        QCOMPARE(attempts.size(), 1);
        QCOMPARE(attempts.first().value(1).toBool(), true);
        QCOMPARE(answered, QStringList { "Change IP address from 10.77.0.200 to 10.77.0.210 ?" });
        // A successful change opens only the wait dialog and no message box.
        QCOMPARE(dialogs, QStringList { "TfmWait" });
        // Exactly the two frames, to that device only.
        QCOMPARE(first.Frames(),
            (QStringList {
                "00 3E 00 00 00 0B 01 10 10 22 00 02 04 0A 4D 00 D2", "00 3D 00 00 00 06 01 08 00 01 FF 00" }));
        // The other device of the pair received nothing, although it has the same address.
        QVERIFY(second.Frames().isEmpty());
        // The record in the caller's list is changed in place, as is the address cell of its row;
        // the pair's other record is not.
        QCOMPARE(list.at(1)->Address, QStringLiteral("10.77.0.210"));
        QCOMPARE(list.at(2)->Address, QStringLiteral("10.77.0.200"));
        QCOMPARE(dialog.xgIP->item(0, 2)->text(), QStringLiteral("10.77.0.210"));
        QVERIFY(dialog.btnOK->isEnabled());
        // The temporary route and neighbour entry are gone.
        QCOMPARE(Tables(TestHostNamespace()), before);
        // The dialog's own list of temporary routes is empty again.
        QVERIFY(HostRoutes->isEmpty());
        // The device comes back with its new address; a new search finds
        // both without a conflict.
        QVERIFY(m_devices->WaitUp(first));
        // The simulator itself reports the new address once it is up again.
        QCOMPARE(m_devices->Status(first, QStringLiteral("address")), QStringLiteral("10.77.0.210"));
        // Re-Search accepts the dialog.
        QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        qDeleteAll(list);
        list.clear();
        // A fresh search over the same lab, into the cleared list.
        TfmSearch search(nullptr, &list);
        search.exec();
        QStringList pair;
        // Only the pair is looked at; the other lab devices are found as well.
        for (const IONODE* r : list)
            if (r->MacAddress == first.mac || r->MacAddress == second.mac)
                pair << QStringLiteral("%1 %2").arg(r->Address).arg(int(r->Conflict));
        // Sorted, since the order of the answers can vary.
        pair.sort();
        QCOMPARE(pair, (QStringList { "10.77.0.200 0", "10.77.0.210 0" }));
        qDeleteAll(list);
    }

    void conflictFailureKeepsAddress_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("address"); // where the record says the server is
        QTest::newRow("connection refused") << "refuse"
                                            << "10.77.0.200";
        QTest::newRow("nobody at the address") << "none"
                                               << "10.77.0.250";
        QTest::newRow("no answer") << "silence"
                                   << "10.77.0.200";
        QTest::newRow("exception reply") << "exception 4"
                                         << "10.77.0.200";
        QTest::newRow("short reply") << "cut 6"
                                     << "10.77.0.200";
    }
    // For each fault the change must report failure and leave everything as it was: the record,
    // the table cell, the device's own address and the host tables. It must also leave no busy
    // cursor, show no message after the question, and finish within 30 s.
    void conflictFailureKeepsAddress()
    {
        QFETCH(QString, fault);
        QFETCH(QString, address);
        if (!InPrivateNetns())
            QSKIP("no lab here (needs root)");
        QVERIFY2(Lab(), qPrintable(m_labError));
        const TLabDevice& device = m_devices->Device(5);
        QVERIFY(m_devices->WaitUp(device));
        QCOMPARE(m_devices->Control(device, QStringLiteral("fault ") + fault).left(2), QStringLiteral("ok"));
        const QString before = Tables(TestHostNamespace());
        // A short socket timeout keeps the silent rows quick. It is restored once the attempt has
        // ended.
        const int savedTimeout = SocketTimeout;
        SocketTimeout = 2000;
        // Two records for one device make a conflicting pair, and row 0 is the one that is
        // changed.
        QList<IONODE*> list { Record(device, address), Record(device, address) };
        TfmIPConflict dialog(nullptr, &list);
        ModalAnswerer yes(QMessageBox::Yes, ModalAnswerer::OtherDialogs::Accept);
        QSignalSpy attempts(&dialog, &TfmIPConflict::changeAttempted);
        QElapsedTimer clock;
        clock.start();
        // Neither button can end the dialog while the attempt waits for a
        // connection.
        QList<bool> buttonsMeanwhile;
        // After 300 ms, the state of both buttons is recorded and the dialog is asked to reject.
        // The finished spy shows whether that request closed it.
        QTimer::singleShot(300, &dialog, [&] {
            buttonsMeanwhile << dialog.btnOK->isEnabled() << dialog.btnCancel->isEnabled();
            dialog.reject();
        });
        QSignalSpy finished(&dialog, &QDialog::finished);
        // Called directly with the row and the new address, without going through the editor; the
        // question is still asked.
        dialog.ChangeServerAddressTo(0, QStringLiteral("10.77.0.220"));
        QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 1, 30000);
        if (address != QLatin1String("10.77.0.200"))
            QCOMPARE(buttonsMeanwhile, (QList<bool> { false, false }));
        // The reject made during the attempt did not close the dialog.
        QCOMPARE(finished.size(), 0);
        // Cancel is enabled again once the attempt is over.
        QVERIFY(dialog.btnCancel->isEnabled());
        SocketTimeout = savedTimeout;
        // Device 5 is reused by later cases, so its fault is cleared.
        m_devices->Control(device, QStringLiteral("fault none"));
        QCOMPARE(attempts.size(), 1);
        QCOMPARE(attempts.first().value(1).toBool(), false);
        // No countdown, no message.
        QCOMPARE(yes.texts, QStringList { QStringLiteral("Change IP address from %1 to 10.77.0.220 ?").arg(address) });
        // The failed attempt leaves the record, the cell and OK as described above.
        QCOMPARE(list.first()->Address, address);
        QCOMPARE(dialog.xgIP->item(0, 2)->text(), address);
        QVERIFY(dialog.btnOK->isEnabled());
        QCOMPARE(Tables(TestHostNamespace()), before);
        QVERIFY(HostRoutes->isEmpty());
        // The simulator kept its old address.
        QCOMPARE(m_devices->Status(device, QStringLiteral("address")), QStringLiteral("10.77.0.200"));
        // The busy cursor set during the attempt is gone.
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(clock.elapsed() < 30000);
        qDeleteAll(list);
    }

    // An old address that no device may claim (here the host's own) gets no
    // temporary route, and then nothing is sent: the frames would go to
    // whatever answers there.
    void conflictRefusesAnAddressNoDeviceMayClaim()
    {
        if (!InPrivateNetns())
            QSKIP("no lab here (needs root)");
        QVERIFY2(Lab(), qPrintable(m_labError));
        const TLabDevice& device = m_devices->Device(5);
        QVERIFY(m_devices->WaitUp(device));
        const QString before = Tables(TestHostNamespace());
        // Device 5 has received frames in earlier cases, so the count is compared rather than
        // tested for emptiness.
        const qsizetype frames = device.Frames().size();
        // Both records claim the host's own address.
        QList<IONODE*> list { Record(device, "10.77.0.1"), Record(device, "10.77.0.1") };
        TfmIPConflict dialog(nullptr, &list);
        ModalAnswerer yes(QMessageBox::Yes, ModalAnswerer::OtherDialogs::Accept);
        QSignalSpy attempts(&dialog, &TfmIPConflict::changeAttempted);
        dialog.ChangeServerAddressTo(0, QStringLiteral("10.77.0.220"));
        // The refusal message follows the question within the call itself, before
        // ChangeServerAddressTo returns, so nothing needs to wait.
        QCOMPARE(yes.texts,
            (QStringList { "Change IP address from 10.77.0.1 to 10.77.0.220 ?",
                "No route written to 10.77.0.1: the address is one of this computer's own.\n"
                "Nothing was sent; the address of this I/O server is not changed." }));
        // A refused change still emits changeAttempted once, with failure.
        QCOMPARE(attempts.size(), 1);
        QCOMPARE(attempts.first().value(1).toBool(), false);
        // No frame went out.
        QCOMPARE(device.Frames().size(), frames);
        QCOMPARE(list.first()->Address, QStringLiteral("10.77.0.1"));
        QCOMPARE(Tables(TestHostNamespace()), before);
        QVERIFY(HostRoutes->isEmpty());
        QVERIFY(!QApplication::overrideCursor());
        qDeleteAll(list);
    }

    // The socket is freed while the temporary route still leads to the
    // device, also when the change fails: its connection ends there at once
    // (freed afterwards, the closing segment would find no way to a server
    // on a foreign subnet).
    void conflictFreesTheSocketBeforeTheRoute()
    {
        if (!InPrivateNetns())
            QSKIP("no lab here (needs root)");
        QVERIFY2(Lab(), qPrintable(m_labError));
        // Device 10 sits on 10.89.0.x with a default route, a subnet the host reaches only through
        // the temporary route.
        QVERIFY(m_devices->AddSim(10, QStringLiteral("10.89.0.200/24"), QStringLiteral("10.89.0.200"), true));
        const TLabDevice& device = m_devices->Device(10);
        // The exception fault makes the change fail after the first frame.
        QCOMPARE(m_devices->Control(device, QStringLiteral("fault exception 4")).left(2), QStringLiteral("ok"));
        const QString before = Tables(TestHostNamespace());
        QList<IONODE*> list { Record(device, "10.89.0.200"), Record(device, "10.89.0.200") };
        TfmIPConflict dialog(nullptr, &list);
        ModalAnswerer yes(QMessageBox::Yes, ModalAnswerer::OtherDialogs::Accept);
        QSignalSpy attempts(&dialog, &TfmIPConflict::changeAttempted);
        dialog.ChangeServerAddressTo(0, QStringLiteral("10.89.0.210"));
        QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 1, 20000);
        QCOMPARE(attempts.first().value(1).toBool(), false);
        QCOMPARE(device.Frames().size(), 1); // the address request, answered with an exception
        // The simulator's connection count falls to 0 within 5 s, so the closing exchange reached
        // it.
        QTRY_COMPARE_WITH_TIMEOUT(m_devices->Status(device, QStringLiteral("connections")), QStringLiteral("0"), 5000);
        QCOMPARE(Tables(TestHostNamespace()), before);
        // Device 10 is used only here, so its simulator is stopped.
        TestLab()->Stop(device.pid);
        qDeleteAll(list);
    }

    // productTarget opens the dialog on a product object when true and on module a when false.
    // interfaceIndex picks the interface, typed is entered as the address, and message is the
    // expected rejection text. localAddress is the expected address of the chosen interface.
    void addDialog_data()
    {
        QTest::addColumn<bool>("productTarget");
        QTest::addColumn<int>("interfaceIndex");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message"); // empty: accepted
        QTest::addColumn<QString>("localAddress");
        const QString used = QStringLiteral("The IP address had already been used !");
        QTest::newRow("address, first interface") << true << 0 << "10.77.0.99"
                                                  << ""
                                                  << "10.77.0.1";
        QTest::newRow("address, second interface") << true << 1 << "10.66.0.5"
                                                   << ""
                                                   << "10.66.0.1";
        QTest::newRow("host name") << true << 0 << "plc-9.lab"
                                   << ""
                                   << "10.77.0.1";
        QTest::newRow("duplicate") << true << 0 << "10.77.0.11" << used << "";
        QTest::newRow("duplicate host name") << true << 0 << "plc-7" << used << "";
        // A leading zero is accepted here and kept as typed, unlike in CheckNewAddress.
        QTest::newRow("leading zero") << true << 0 << "10.77.0.011"
                                      << ""
                                      << "10.77.0.1";
        QTest::newRow("module selected") << false << 0 << "10.77.0.99"
                                         << ""
                                         << "";
    }
    void addDialog()
    {
        QFETCH(bool, productTarget);
        QFETCH(int, interfaceIndex);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QString, localAddress);
        if (!InPrivateNetns())
            QSKIP("no lab here (needs root)");
        QVERIFY2(Lab(), qPrintable(m_labError));
        // A second link on the host, on a network of its own.
        if (!QFile::exists(QStringLiteral("/proc/sys/net/ipv4/conf/eth1"))) {
            // The second link is added only when eth1 does not exist yet, so later data rows reuse
            // it. The interface list is then loaded again so the dialog sees the link.
            QVERIFY(TestLab()->IpBatch(TestHostNamespace(),
                { "link add eth1 type veth peer name eth1p", "addr add 10.66.0.1/24 dev eth1", "link set eth1 up",
                    "link set eth1p up" }));
            ReleaseLocalInterfaces();
            LoadLocalInterfaces();
        }
        TIOObject product(okProduct, QStringLiteral("Twinlane"));
        TIOMod a(1, 0, 3), b(1, 0, 3);
        a.Address = QStringLiteral("10.77.0.11");
        b.Address = QStringLiteral("plc-7");
        TIOObject notModule(okProduct, QStringLiteral("other"));
        // A null entry and a plain product object sit among the modules, and the duplicate rows
        // still find a and b around them.
        QList<TIOObject*> modules { &a, nullptr, &notModule, &b };
        TfmModAdd dialog(nullptr, &modules, productTarget ? static_cast<TIOObject*>(&product) : &a);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Fleetdesk - Add New Module"));
        // Ethernet interfaces with an address only, in list order.
        QStringList interfaces;
        for (int i = 0; i < dialog.cbINT->count(); ++i)
            interfaces << dialog.cbINT->itemText(i);
        QCOMPARE(interfaces, (QStringList { "eth0", "eth1" }));
        QCOMPARE(dialog.cbINT->currentIndex(), 0);
        // Module types are offered only when the target is a product.
        QCOMPARE(dialog.cbModuleType->count(), productTarget ? 1 : 0);
        if (productTarget)
            QCOMPARE(dialog.cbModuleType->itemText(0), QStringLiteral("Q6120  ") + ModelDescriptions.at(0));
        // OK is disabled while no address has been typed.
        QVERIFY(!dialog.btnOK->isEnabled());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.cbINT->setCurrentIndex(interfaceIndex);
        QTest::keyClicks(dialog.cbIP, typed);
        // Once text is typed, OK is enabled only for a product target.
        QCOMPARE(dialog.btnOK->isEnabled(), productTarget);
        if (!productTarget) {
            // With a module selected OK can never be pressed.
            QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
            QVERIFY(dialog.isVisible());
            // TypeCode stays 0 when the dialog was not accepted.
            QCOMPARE(dialog.TypeCode, 0);
            return;
        }
        ModalAnswerer answerer(QMessageBox::Ok, ModalAnswerer::OtherDialogs::Accept);
        QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        if (!message.isEmpty()) {
            // A rejected address keeps the dialog open and leaves Address empty.
            QCOMPARE(answerer.texts, QStringList { message });
            QVERIFY(dialog.isVisible());
            QVERIFY(dialog.Address.isEmpty());
            // Clearing the text disables OK again.
            dialog.cbIP->clear();
            QVERIFY(!dialog.btnOK->isEnabled());
            return;
        }
        QVERIFY(answerer.texts.isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Address is stored exactly as typed, including host names and leading zeros, with the
        // local address of the chosen interface.
        QCOMPARE(dialog.Address, typed);
        QCOMPARE(dialog.LocalAddress, localAddress);
        QCOMPARE(dialog.TypeCode, 17);
        QCOMPARE(dialog.ModelIndex, 0);
    }

    // The adapters to search: this computer's Ethernet adapters, all ticked
    // until the user leaves some out; the choice is the user's (a file under
    // the user's configuration folder), never the machine's; the add
    // dialog offers only the chosen ones.
    void adapterChoice()
    {
        // The user file lies under the XDG_CONFIG_HOME set in initTestCase. It is removed first,
        // so the case starts without a saved choice.
        const QString userFile = m_temp.filePath(QStringLiteral("config/KORVEL/TwinlaneAdmin.ini"));
        QCOMPARE(UserSettingsFile(), userFile);
        QFile::remove(userFile);
        // Of these four entries, only eth0 and the wlan0 entry are listed by the dialog; lo and
        // tun0 are not. The last field is the index returned by SearchInterfaceIndexes.
        QList<tIPNODE> interfaces { { "127.0.0.1", "lo", 24, 5, "lo", 1 }, { "10.77.0.1", "eth0", 6, 5, "eth0", 2 },
            { "10.55.0.1", "tun0", 1, 5, "tun0", 3 }, { "10.66.0.1", "Plant Wi-Fi", 6, 5, "wlan0", 4 } };
        // The guard puts the real list back on every exit, including a failed check, because
        // interfaces is a local variable.
        const QScopeGuard restore([saved = LocalInterfaces] { LocalInterfaces = saved; });
        LocalInterfaces = &interfaces;
        auto texts = [](const QListWidget* list) {
            QStringList t;
            for (int i = 0; i < list->count(); ++i)
                t << QStringLiteral("%1 %2")
                         .arg(int(list->item(i)->checkState() == Qt::Checked))
                         .arg(list->item(i)->text());
            return t;
        };
        // Builds a fresh add dialog each time, so it reflects the choice saved at that moment, and
        // returns the address data of each interface offered.
        auto offered = [] {
            TIOObject product(okProduct, QStringLiteral("Twinlane"));
            TfmModAdd add(nullptr, nullptr, &product);
            QStringList t;
            for (int i = 0; i < add.cbINT->count(); ++i)
                t << add.cbINT->itemData(i).toString();
            return t;
        };
        {
            TfmAdapters dialog(nullptr);
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Search Adapters"));
            // An entry's label shows its device name in parentheses only when that differs from
            // its name.
            QCOMPARE(texts(dialog.lvAdapters),
                (QStringList { "1 eth0  -  10.77.0.1", "1 Plant Wi-Fi (wlan0)  -  10.66.0.1" }));
            QVERIFY(dialog.btnOK->isDefault());
            // nullopt means the search is not limited to chosen interfaces.
            QVERIFY(!SearchInterfaceIndexes()); // every interface, as without a choice
            QVERIFY(!NoAdapterChosen());
            // Space on the current line unticks it; Escape leaves the choice as it was.
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            dialog.lvAdapters->setFocus();
            // Space unticks the current row. Escape then rejects the dialog, and nothing is saved.
            QTest::keyClick(dialog.lvAdapters, Qt::Key_Space);
            QCOMPARE(dialog.lvAdapters->item(0)->checkState(), Qt::Unchecked);
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QVERIFY(!QFile::exists(userFile));
        }
        {
            TfmAdapters dialog(nullptr);
            dialog.lvAdapters->item(0)->setCheckState(Qt::Unchecked);
            dialog.show();
            // Return presses the default button, which saves the choice.
            QTest::keyClick(&dialog, Qt::Key_Return); // the default button
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QVERIFY(QFile::exists(userFile));
        // The machine settings file is never created.
        QVERIFY(!QFile::exists(m_temp.filePath(QStringLiteral("machine.ini"))));
        // The choice is stored by device name, not by label.
        QCOMPARE(LeftOutAdapters(), QStringList { "eth0" });
        // With eth0 left out, only index 4 is searched.
        QCOMPARE(SearchInterfaceIndexes(), std::optional<QList<uint32_t>>(QList<uint32_t> { 4 }));
        // The add dialog offers only the address of the interface still chosen.
        QCOMPARE(offered(), QStringList { "10.66.0.1" });
        {
            TfmAdapters dialog(nullptr);
            QCOMPARE(texts(dialog.lvAdapters),
                (QStringList { "0 eth0  -  10.77.0.1", "1 Plant Wi-Fi (wlan0)  -  10.66.0.1" }));
            // Unticking the last entry leaves nothing chosen. SearchInterfaceIndexes then gives an
            // empty list, which differs from nullopt: nothing is searched.
            dialog.lvAdapters->item(1)->setCheckState(Qt::Unchecked);
            dialog.btnOK->click();
        }
        QVERIFY(NoAdapterChosen());
        QCOMPARE(SearchInterfaceIndexes(), std::optional<QList<uint32_t>>(QList<uint32_t> {}));
        QCOMPARE(offered(), QStringList {});

        // An adapter that is gone keeps its place: back, it is still left out.
        interfaces.removeAt(1);
        {
            // eth0 is gone, so only the wlan0 entry is listed, unticked from the last save.
            // Ticking it and saving keeps eth0 in the left-out list because eth0 was never shown.
            TfmAdapters dialog(nullptr);
            QCOMPARE(texts(dialog.lvAdapters), QStringList { "0 Plant Wi-Fi (wlan0)  -  10.66.0.1" });
            dialog.lvAdapters->item(0)->setCheckState(Qt::Checked);
            dialog.btnOK->click();
        }
        QCOMPARE(LeftOutAdapters(), QStringList { "eth0" });
        // eth0 is back, and it is still not offered.
        interfaces.insert(1, { "10.77.0.1", "eth0", 6, 5, "eth0", 2 });
        QCOMPARE(offered(), QStringList { "10.66.0.1" });

        // A file that is not one (a folder, or one too large to be a choice)
        // is not read: every adapter is chosen, and keeping a choice says why not.
        QVERIFY(QFile::remove(userFile));
        // A folder now sits where the file should be.
        QVERIFY(QDir().mkpath(userFile));
        // An unreadable choice counts as no choice, so every adapter is searched.
        QCOMPARE(LeftOutAdapters(), QStringList {});
        QVERIFY(!NoAdapterChosen());
        {
            TfmAdapters dialog(nullptr);
            dialog.lvAdapters->item(0)->setCheckState(Qt::Unchecked);
            ModalAnswerer answerer(QMessageBox::Ok, ModalAnswerer::OtherDialogs::Accept);
            // Saving into the folder fails with one message that names the path, and the dialog is
            // not accepted.
            dialog.btnOK->click();
            QCOMPARE(answerer.texts.size(), 1);
            QVERIFY2(answerer.texts.first().contains(userFile), qPrintable(answerer.texts.first()));
            QCOMPARE(dialog.result(), 0);
        }
        QVERIFY(QDir(userFile).removeRecursively());
        {
            // Valid content followed by 100 KiB of filler: because of its size, the file is not
            // read at all.
            QFile big(userFile);
            QVERIFY(big.open(QIODevice::WriteOnly));
            big.write("[Search]\nLeftOutAdapters=eth0, wlan0\n");
            big.write(QByteArray(100 * 1024, ';'));
        }
        QCOMPARE(LeftOutAdapters(), QStringList {});
        QVERIFY(QFile::remove(userFile));
    }

    // With only loopback listed, no interface is offered. Pressing OK gives a message about the
    // interface and leaves the dialog open and unaccepted. It needs no lab devices.
    void addDialogWithoutInterface()
    {
        QList<tIPNODE>* saved = LocalInterfaces;
        QList<tIPNODE> loopbackOnly { { "127.0.0.1", "lo", 24, 5, "lo", 1 } };
        LocalInterfaces = &loopbackOnly;
        TIOObject product(okProduct, QStringLiteral("Twinlane"));
        TfmModAdd dialog(nullptr, nullptr, &product);
        // The dialog reads the interface list only when it is built, so the real list can be put
        // back before any check.
        LocalInterfaces = saved;
        QCOMPARE(dialog.cbINT->count(), 0);
        dialog.show();
        dialog.cbIP->setText(QStringLiteral("10.77.0.99"));
        ModalAnswerer answerer(QMessageBox::Ok, ModalAnswerer::OtherDialogs::Accept);
        QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        QCOMPARE(answerer.texts.size(), 1);
        QVERIFY(answerer.texts.first().contains(QStringLiteral("interface")));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.TypeCode, 0);
    }

    // 250 servers answering one search: every one listed once.
    void searchTwoHundredFifty()
    {
        // Builds a namespace of its own with 250 links and one fake-device process that serves
        // every link. A single search must then list each server exactly once, with no conflicts,
        // and the count label must fit its text.
        if (!InPrivateNetns())
            QSKIP("no lab here (needs root)");
        QVERIFY2(Lab(), qPrintable(m_labError));
        constexpr int kCount = 250;
        const std::string ns = TestLab()->AddNamespace("many");
        QVERIFY(!ns.empty());
        std::vector<std::string> argv {
            (qEnvironmentVariable("TWL_BIN_DIR") + QStringLiteral("/dsc-fake-device")).toStdString()
        };
        QSet<QString> expected;
        for (int i = 0; i < kCount; ++i) {
            // The MAC is built from i: the high byte is i>>8 and the low byte is i&0xff. For
            // example, i=249 gives 02:30:00:00:00:f9.
            const QString mac = QStringLiteral("02:30:00:00:%1:%2")
                                    .arg(i >> 8, 2, 16, QLatin1Char('0'))
                                    .arg(i & 0xff, 2, 16, QLatin1Char('0'));
            QVERIFY2(TestLab()->Connect(ns, "e" + std::to_string(i), mac.toStdString()), TestLab()->Error().c_str());
            const QString address = QStringLiteral("10.77.%1.%2").arg(2 + i / 200).arg(1 + i % 200);
            argv.push_back("--device");
            // One --device argument per link, with the product id and code written in decimal.
            argv.push_back(
                QStringLiteral("e%1,-,%2,%3,%4").arg(i).arg(address).arg(0x80006120u).arg(0x6120).toStdString());
            // Stored in the form the search reports, upper case with hyphens, for example
            // 02-30-00-00-00-F9.
            expected << QString(mac).replace(QLatin1Char(':'), QLatin1Char('-')).toUpper();
        }
        const pid_t pid = TestLab()->Start(ns, argv);
        QVERIFY(pid > 0);
        // The fake device prints "ready" once all its links are served; the test waits up to 60 s
        // for it.
        QVERIFY(TestLab()->WaitForLine(pid, "ready", 60000));
        QList<IONODE*> list;
        TfmSearch search(nullptr, &list);
        search.exec();
        QSet<QString> found;
        int many = 0;
        // The six lab simulators answer too, and are skipped here.
        for (const IONODE* r : list) {
            if (!expected.contains(r->MacAddress))
                continue;
            ++many;
            found << r->MacAddress;
            QVERIFY(!r->Conflict);
        }
        // Counting catches doubles, and the set comparison catches losses.
        QCOMPARE(many, kCount); // none doubled
        QCOMPARE(found, expected); // none lost
        QCOMPARE(search.lvEnum->rowCount(), list.size());
        QCOMPARE(search.lbFound->text(), QString::number(list.size()));
        // The count is not cut off.
        QVERIFY(search.lbFound->width() >= search.lbFound->fontMetrics().horizontalAdvance(search.lbFound->text()));
        TestLab()->Stop(pid);
        qDeleteAll(list);
    }
};

TWL_LAB_QTEST_MAIN(TestFinder)
#include "tst_finder.moc"
