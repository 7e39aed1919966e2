// Batches from the product page's module list against twenty simulated
// servers in a lab (the test process in the lab's host namespace, the
// servers on port 502 at their own addresses): one refuses the commit, one
// is muted, one has another password, one does not come back after its
// restart; the rows, the summary and its CSV say exactly that, and the
// others hold the package. Then Cancel in the middle: no new server starts,
// none is left in the middle of a record without the abandon write.
#include "admin/comm/ioClientSocket.h"
#include "admin/comm/ioGlobals.h"
#include "admin/maintenance/firmware/skpWriter.h"
#include "admin/maintenance/fleetCommand.h"
#include "admin/maintenance/frmFleet.h"
#include "admin/maintenance/frmPwd.h"
#include "admin/model/frmTwinlane.h"
#include "admin/model/ioAppGlobals.h"
#include "admin/model/modQ6120.h"
#include "admin/model/pdTwinlane.h"
#include "lab/labNet.h"
#include "lab/testsupport/qt/modalAnswerer.h"
#include "lab/testsupport/qt/qtestMain.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <unistd.h>

namespace {

using TBytes = std::vector<uint8_t>;

constexpr int kServerCount = 20;
// The servers with a part to play, by index in the plan (from 0).
constexpr int kCommitRefused = 3;
constexpr int kMuted = 7;
constexpr int kOtherPassword = 11;
constexpr int kStaysAway = 15;
const char* const Password = "pw";

std::unique_ptr<lab::LabNet>& Lab()
{
    static std::unique_ptr<lab::LabNet> net;
    return net;
}
std::string& LabProblem()
{
    static std::string why;
    return why;
}

std::string Address(int i)
{
    return "10.77.0." + std::to_string(11 + i);
}

lab::Plan TwentyServers()
{
    lab::Plan plan;
    for (int i = 0; i < kServerCount; ++i) {
        lab::DeviceSpec d(
            lab::Kind::SameSubnet, Address(i), "f" + std::to_string(i + 1), i == kOtherPassword ? "other" : Password);
        if (i == kCommitRefused)
            d.fault = "exception 4 fn 6 addr 0x3084";
        if (i == kMuted)
            d.fault = "silence";
        d.restartMs = i == kStaysAway ? 600000 : 300;
        d.extraArgs = { "--commit-delay", "400", "--http-port", "-1" };
        plan.push_back(d);
    }
    return plan;
}

// Brings the lab up and moves this process into its host namespace; before
// the application starts a thread, so every thread lives there.
std::string EnterLab()
{
    if (const std::string why = lab::UnavailableReason(); !why.empty())
        return why;
    Lab() = std::make_unique<lab::LabNet>();
    if (!Lab()->BringUp(TwentyServers()))
        return Lab()->Error();
    const int fd = ::open(("/run/netns/" + Lab()->HostNamespace()).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "cannot open the host namespace";
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (!entered || !lab::InLabNamespace())
        return "cannot enter the host namespace";
    return {};
}

QStringList FramesOf(const lab::Device& d)
{
    QFile f(QString::fromStdString(d.frameLog));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The frames without their transaction identifiers.
QStringList Tails(const QStringList& frames)
{
    QStringList out;
    for (const QString& f : frames)
        out << f.mid(6);
    return out;
}

// The firmware data a server was sent, in the order it came.
TBytes WrittenData(const QStringList& frames)
{
    TBytes data;
    for (const QString& frame : frames) {
        const QStringList bytes = frame.split(QLatin1Char(' '));
        if (bytes.size() < 13 || bytes.mid(7, 3) != QStringList { "10", "30", "10" })
            continue;
        for (const QString& b : bytes.mid(13))
            data.push_back(uint8_t(b.toUInt(nullptr, 16)));
    }
    return data;
}

TBytes Filled(size_t n, uint8_t seed)
{
    TBytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 29 + (i >> 7));
    return b;
}

std::string Status(const lab::Device& d, const std::string& key)
{
    const std::string reply = lab::LabNet::Control(d, "status");
    const std::string find = " " + key + "=";
    const size_t at = reply.find(find);
    if (at == std::string::npos)
        return {};
    const size_t from = at + find.size();
    return reply.substr(from, reply.find(' ', from) - from);
}

bool WaitUp(const lab::Device& d, int limitMs = 30000)
{
    QElapsedTimer t;
    t.start();
    while (Status(d, "state") != "up" && t.elapsed() < limitMs)
        QTest::qWait(50);
    return Status(d, "state") == "up";
}

} // namespace

class TestFleetLab : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void batchOfTwenty();
    void cancelInTheMiddle();

private:
    // Chooses every row of the module list and runs the firmware command
    // with the package at path, answering the file dialog, the confirmation
    // and the password prompt; returns the batch window.
    TfmFleet* RunFromList(const QString& path, QStringList* question);
    void Shot(const QString& name);

    QWidget* m_main = nullptr;
    QLabel* m_status = nullptr;
    TTwinlane* m_product = nullptr;
    TfmTwinlane* m_page = nullptr;
    QTemporaryDir m_dir;
    TModuleFactory m_savedFactory;
    std::vector<TSkpMemoryRecord> m_records;
    QString m_package;
    int m_savedTimeout = 0, m_savedLimit = 0, m_savedParallel = 0;
};

void TestFleetLab::initTestCase()
{
    if (!LabProblem().empty())
        QSKIP(LabProblem().c_str());
    m_savedTimeout = SocketTimeout;
    m_savedLimit = BackOnlineLimit;
    m_savedParallel = ParallelOperations;
    SocketTimeout = 1000;
    BackOnlineLimit = 4000;
    ParallelOperations = 4;
    m_main = new QWidget;
    m_main->resize(900, 700);
    m_status = new QLabel(m_main);
    MainWindowLinks.window = m_main;
    MainWindowLinks.lbStatus = m_status;
    m_main->show();
    // Modules with plain pages: twenty web engines would measure the engine.
    m_savedFactory = TTwinlane::ModuleFactory();
    TTwinlane::SetModuleFactory([](QWidget* host, TIOObject* owner, int modelIndex) -> TIOMod* {
        auto* m = new TModQ6120(modelIndex);
        m->Attach(new QWidget, host, owner);
        return m;
    });
    // As the program installs it.
    TTwinlane::SetModuleCommandHandler([this](TModuleCommand command, const QList<TIOMod*>& modules) {
        StartFleetCommand(m_main,
            command == TModuleCommand::FirmwareUpdate ? TFleetKind::Firmware
                : command == TModuleCommand::Reset    ? TFleetKind::Reset
                                                      : TFleetKind::Restart,
            modules);
    });
    m_product = new TTwinlane;
    m_page = new TfmTwinlane(m_main, m_product);
    m_product->Attach(m_page, m_main, nullptr);
    for (int i = 0; i < kServerCount; ++i)
        QVERIFY(m_product->AddModule(m_main, m_product, 0, QString::fromStdString(Address(i))));
    m_page->SetModuleList(m_product->Modules());
    m_page->resize(700, 500);
    m_page->show();

    m_records = { { 0, Filled(3000, 1) }, { 3, Filled(1001, 2) } };
    m_package = m_dir.filePath(QStringLiteral("fleet.skp"));
    const TBytes bytes = SkpPackageBytes(m_records);
    std::ofstream(m_package.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void TestFleetLab::cleanupTestCase()
{
    if (m_product) {
        m_product->Detach();
        delete m_product;
    }
    TTwinlane::SetModuleFactory(m_savedFactory);
    TTwinlane::SetModuleCommandHandler({});
    MainWindowLinks = TMainWindowLinks {};
    delete m_main;
    SocketTimeout = m_savedTimeout;
    BackOnlineLimit = m_savedLimit;
    ParallelOperations = m_savedParallel;
}

void TestFleetLab::Shot(const QString& name)
{
    // Pictures for the documentation, when asked for (an X display).
    const QString dir = qEnvironmentVariable("TWL_FLEET_SHOTS");
    if (dir.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    QTest::qWait(150);
    QProcess::execute(QStringLiteral("import"),
        { QStringLiteral("-window"), QStringLiteral("root"), dir + QLatin1Char('/') + name + QStringLiteral(".png") });
}

TfmFleet* TestFleetLab::RunFromList(const QString& path, QStringList* question)
{
    m_page->lvPraxon->selectAll();
    twltest::ModalAnswerer answerer(QMessageBox::Yes);
    answerer.dialogs << [path](QWidget* w) {
        auto* files = qobject_cast<QFileDialog*>(w);
        if (!files)
            return false;
        if (QWidget* focused = files->focusWidget())
            focused->clearFocus();
        files->selectFile(path);
        static_cast<QDialog*>(files)->accept();
        return true;
    };
    answerer.dialogs << [](QWidget* w) {
        auto* pwd = qobject_cast<TfmPwd*>(w);
        if (!pwd)
            return false;
        QTest::keyClicks(pwd->etPassword, QString::fromLatin1(Password));
        pwd->btnOK->click();
        return true;
    };
    TfmFleet* window = nullptr;
    auto found = [&] {
        window = m_main->findChild<TfmFleet*>();
        return window != nullptr;
    };
    for (TfmFleet* old : m_main->findChildren<TfmFleet*>())
        delete old;
    m_page->muFleetFirmware->trigger();
    *question = answerer.texts;
    if (!found())
        return nullptr;
    return window;
}

void TestFleetLab::batchOfTwenty()
{
    QStringList question;
    TfmFleet* window = RunFromList(m_package, &question);
    QVERIFY(window);
    // One confirmation, naming every server.
    QCOMPARE(question.size(), 1);
    QVERIFY(question.first().startsWith(QStringLiteral("Firmware Update with fleet.skp on these 20 I/O servers?")));
    for (int i = 0; i < kServerCount; ++i)
        QVERIFY(question.first().contains(QString::fromStdString("\n" + Address(i))));
    QCOMPARE(window->Batch->Rows()->rowCount(), kServerCount);

    // While it runs, every server of the batch is busy (also those still
    // waiting): none can be deleted, and each refusal names them.
    QTRY_VERIFY_WITH_TIMEOUT(window->Batch->Working() > 0, 10000);
    QCOMPARE(m_product->BusyServers().size(), kServerCount);
    QCOMPARE(m_product->RemoveModule(m_product->Modules()->first()), 0);
    // A picture while the first servers commit their records.
    QTRY_VERIFY_WITH_TIMEOUT(window->Batch->Rows()->Row(0).state == TFleetState::Committing, 30000);
    window->move(130, 150); // the module list stays in sight beside it
    Shot(QStringLiteral("fleet-running"));
    QSignalSpy done(window, &TfmFleet::batchFinished);
    QVERIFY(done.wait(180000));
    QVERIFY(window->Batch->MostAtOnce() <= 4);
    Shot(QStringLiteral("fleet-summary"));

    const auto& devices = Lab()->Devices();
    for (int i = 0; i < kServerCount; ++i) {
        const TFleetRow& row = window->Batch->Rows()->Row(i);
        const QString state = row.StateText();
        const QStringList frames = FramesOf(devices[size_t(i)]);
        switch (i) {
        case kCommitRefused:
            QCOMPARE(state, QStringLiteral("failed: record 1 of 2, commit: refused (exception 4)"));
            QCOMPARE(Tails(frames).last(), QStringLiteral("00 00 00 06 01 06 30 00 00 00")); // the abandon write
            break;
        case kMuted:
            QCOMPARE(state, QStringLiteral("failed: password not read: no answer"));
            QVERIFY(WrittenData(frames).empty());
            break;
        case kOtherPassword:
            QCOMPARE(state, QStringLiteral("failed: wrong password"));
            QCOMPARE(Tails(frames), QStringList { QStringLiteral("00 00 00 06 01 04 25 03 00 05") });
            break;
        case kStaysAway:
            QCOMPARE(state, QStringLiteral("failed: did not come back within 4 s"));
            break;
        default:
            QVERIFY2(state.startsWith(QStringLiteral("back online after ")), qPrintable(state));
            QVERIFY(WaitUp(devices[size_t(i)]));
            QCOMPARE(Status(devices[size_t(i)], "records"), std::string("2"));
            break;
        }
        if (i != kMuted && i != kOtherPassword) {
            // Exactly the package, nothing else: every data byte once, in order.
            TBytes expected;
            for (const auto& r : m_records) {
                expected.insert(expected.end(), r.data.begin(), r.data.end());
                if (r.data.size() % 2)
                    expected.push_back(0);
            }
            const TBytes sent = WrittenData(frames);
            if (i == kCommitRefused)
                QCOMPARE(sent, TBytes(expected.begin(), expected.begin() + 3000));
            else
                QCOMPARE(sent, expected);
        }
        // Each module keeps its result for later.
        const TIOMod* module = static_cast<const TIOMod*>(m_product->Modules()->at(i));
        QCOMPARE(module->LastOperation.operation, QStringLiteral("Firmware Update"));
        QCOMPARE(module->LastOperation.succeeded, row.state == TFleetState::BackOnline);
    }
    QCOMPARE(window->lbSummary->text(), QStringLiteral("Summary: 16 done, 4 failed"));
    QVERIFY(m_product->BusyServers().isEmpty());

    const QString csvPath = m_dir.filePath(QStringLiteral("summary.csv"));
    QVERIFY(window->SaveCsv(csvPath));
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), kServerCount + 1);
    QCOMPARE(lines.at(1 + kOtherPassword),
        QString::fromStdString(Address(kOtherPassword)) + QStringLiteral(",Firmware Update,failed,wrong password,")
            + lines.at(1 + kOtherPassword).section(QLatin1Char(','), -1));
    QVERIFY(lines.at(1 + kStaysAway).contains(QStringLiteral(",failed,did not come back within 4 s,")));
    QVERIFY(lines.at(1).contains(QStringLiteral(",ok,back online after ")));
    QVERIFY(!window->btnCancel->isEnabled() && window->btnSave->isEnabled() && window->btnClose->isEnabled());
    window->close();
}

void TestFleetLab::cancelInTheMiddle()
{
    const auto& devices = Lab()->Devices();
    for (int i = 0; i < kServerCount; ++i)
        if (i != kStaysAway)
            QVERIFY(WaitUp(devices[size_t(i)]));
    // Slow commits, so that the first four are in their records for a while.
    for (const auto& d : devices)
        lab::LabNet::Control(d, "commit-delay 1500");
    std::vector<int> before;
    for (const auto& d : devices)
        before.push_back(int(FramesOf(d).size()));

    QStringList question;
    TfmFleet* window = RunFromList(m_package, &question);
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->Batch->Working() == 4, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(window->Batch->Rows()->Row(0).state == TFleetState::Committing, 30000);
    QSet<int> startedAtCancel;
    for (int i = 0; i < kServerCount; ++i)
        if (window->Batch->Rows()->Row(i).started)
            startedAtCancel << i;
    {
        // Closing while servers are at work is refused, and said.
        twltest::ModalAnswerer boxes;
        QVERIFY(!window->close());
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_COMPARE(boxes.texts.size(), 2);
        QVERIFY(boxes.texts.first().contains(QStringLiteral("still at work")));
        QVERIFY(window->isVisible());
    }
    window->btnCancel->click();
    QVERIFY(!window->btnCancel->isEnabled());
    QSignalSpy done(window, &TfmFleet::batchFinished);
    QVERIFY(done.wait(120000));
    for (int i = 0; i < kServerCount; ++i) {
        const TFleetRow& row = window->Batch->Rows()->Row(i);
        const QStringList frames = Tails(FramesOf(devices[size_t(i)]).mid(before[size_t(i)]));
        if (!row.started) {
            // Never started: not one frame.
            QCOMPARE(row.state, TFleetState::Cancelled);
            QVERIFY2(frames.isEmpty(), qPrintable(frames.join(QLatin1Char('|'))));
            continue;
        }
        // No new server started after Cancel.
        QVERIFY2(startedAtCancel.contains(i), qPrintable(QString::number(i)));
        if (frames.isEmpty() || frames.last().contains(QStringLiteral(" 01 04 25 03 ")))
            continue; // it had only read the password
        // Not left in a record: the last frame is the abandon write after a
        // commit, or the restart of a finished update.
        const QString last = frames.last();
        QVERIFY2(last == QStringLiteral("00 00 00 06 01 06 30 00 00 00")
                || last.contains(QStringLiteral(" 01 08 00 01 FF 00")),
            qPrintable(last));
        if (last.contains(QStringLiteral(" 01 06 30 00 ")))
            QCOMPARE(frames.at(frames.size() - 2), QStringLiteral("00 00 00 06 01 06 30 84 00 00"));
    }
    QVERIFY(window->Batch->Rows()->Row(0).state == TFleetState::Cancelled);
    for (const auto& d : devices)
        lab::LabNet::Control(d, "commit-delay 400");
    window->close();
}

int main(int argc, char** argv)
{
    LabProblem() = EnterLab();
    int result = 0;
    {
        QApplication app(argc, argv);
        TestFleetLab tc;
        QTEST_SET_MAIN_SOURCE_PATH
        result = twltest::QtExec(&tc, argc, argv);
    }
    Lab().reset();
    return result;
}

#include "tst_fleetLab.moc"
