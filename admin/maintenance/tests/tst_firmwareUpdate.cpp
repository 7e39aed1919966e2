// The download sequence against the simulated server, through a real
// module's ModbusRequest and without a window: frames byte for byte from
// the server's frame log, passwords, and the ways an update fails.
#include "admin/comm/ioClientSocket.h"
#include "admin/comm/ioGlobals.h"
#include "admin/comm/ioModbus.h"
#include "admin/maintenance/firmware/firmwareUpdate.h"
#include "admin/maintenance/firmware/skpWriter.h"
#include "admin/maintenance/moduleFirmwareLink.h"
#include "admin/model/modQ6120.h"
#include "lab/testsupport/qt/qtestMain.h"
#include "lab/testsupport/qt/simFrames.h"
#include "lab/testsupport/simProcess.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <functional>
#include <memory>

namespace {

using TBytes = std::vector<uint8_t>;

// Byte i is seed + 13 * i, wrapped to 8 bits, so contents are fixed and differ between neighbours;
// for seed 3 this gives 3, 16, 29, 42, and so on.
TBytes Filled(size_t n, uint8_t seed)
{
    TBytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 13);
    return b;
}

// Writes each byte as two upper-case hex digits separated by single spaces, the form the
// simulator's frame log uses, so {0x0A, 0xFF} becomes "0A FF".
QString Hex(const TBytes& b)
{
    QStringList parts;
    for (uint8_t x : b)
        parts << QStringLiteral("%1").arg(x, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(' '));
}

// A request frame as the log shows it, from its fields.
QString Frame(uint16_t tid, uint8_t fn, uint16_t address, uint16_t countOrValue, const TBytes& data = {})
{
    // Transaction identifier big-endian, then a protocol identifier of zero.
    TBytes f { uint8_t(tid >> 8), uint8_t(tid), 0, 0 };
    // The length field counts unit, function, two address bytes and two count bytes, which makes
    // 6; a function 16 write adds its byte count and data. Four data bytes give 6 + 1 + 4 = 11,
    // written as "00 0B".
    const int length = 6 + (fn == 16 ? 1 + int(data.size()) : 0);
    f.insert(f.end(),
        { uint8_t(length >> 8), uint8_t(length), 1, fn, uint8_t(address >> 8), uint8_t(address),
            uint8_t(countOrValue >> 8), uint8_t(countOrValue) });
    // Only function 16 carries a byte count and payload; for functions 4, 6 and 8 the last field
    // is the register count, the written value or the diagnostic data.
    if (fn == 16) {
        f.push_back(uint8_t(data.size()));
        f.insert(f.end(), data.begin(), data.end());
    }
    return Hex(f);
}

// The CRC over the record's data as the update writes it to 0x3083. Callers pass the unpadded
// bytes.
uint16_t Crc(const TBytes& b)
{
    return ModbusCrc16(b.data(), int(b.size())).Value();
}

// What the operator sees and answers; the countdown is only noted.
class TRecordingUi : public TFirmwareUi {
public:
    // Unset makes AskPassword return false, which the update takes as the operator cancelling.
    std::optional<std::string> answer; // nullopt: cancel
    QStringList events; // in order
    QStringList messages;
    std::vector<uint64_t> progress;
    // Lets a test act at a chosen record and step, for example arming a simulator fault just
    // before the next request goes out.
    std::function<void(int, TFirmwareStep)> onStep;
    int asked = 0;

    // Counts every prompt so a test can tell "asked once" from "never asked".
    bool AskPassword(std::string& password) override
    {
        ++asked;
        events << QStringLiteral("ask");
        if (!answer)
            return false;
        password = *answer;
        return true;
    }
    void ShowMessage(const char* text) override
    {
        messages << QString::fromLatin1(text);
        events << QStringLiteral("message ") + QString::fromLatin1(text);
    }
    void UpdateStarted() override { events << QStringLiteral("started"); }
    void ClearPath() override { events << QStringLiteral("clear"); }
    void DownloadStarted(int count) override { events << QStringLiteral("download %1").arg(count); }
    void RecordStarted(int index, int count, uint64_t even) override
    {
        // The index is shown from 1; even is the record's padded size, so a 5-byte record shows as
        // 6.
        events << QStringLiteral("record %1/%2 %3").arg(index + 1).arg(count).arg(even);
    }
    // Progress counts bytes within the current record, so two records of 500 and 6 bytes report
    // 230, 460, 500, 6.
    void RecordProgress(uint64_t sent) override { progress.push_back(sent); }
    void RecordsDone(int done) override { events << QStringLiteral("done %1").arg(done); }
    void StepDone(int index, TFirmwareStep step) override
    {
        if (onStep)
            onStep(index, step);
    }
    void ShowCountdown() override { events << QStringLiteral("countdown"); }
    void DownloadEnded() override { events << QStringLiteral("ended"); }
};

// Notes every request: its transaction identifier, time limit and retry,
// and the identifier its reply came back with.
class TRecordingLink : public TFirmwareLink {
public:
    // Keeps only a reference, so the wrapped link must outlive this object.
    explicit TRecordingLink(TFirmwareLink& inner)
        : m_inner(inner)
    {
    }
    // One entry per request. replyTid is read from the reply buffer even when the request failed,
    // so it means something only when result is positive.
    struct TSeen {
        uint16_t tid;
        uint32_t function;
        uint32_t number;
        int timeout;
        bool retry;
        int result;
        uint16_t replyTid;
    };
    std::vector<TSeen> seen;
    int Request(uint32_t fn, uint32_t number, uint16_t countOrValue, const uint8_t* data, uint8_t* reply, int timeout,
        bool retry) override
    {
        // RequestCounter is read before forwarding, so tid is the identifier the test expects this
        // request to carry. The comparisons with replyTid depend on that.
        const uint16_t tid = uint16_t(RequestCounter);
        const int result = m_inner.Request(fn, number, countOrValue, data, reply, timeout, retry);
        // The first two reply bytes are the transaction identifier echoed by the server.
        seen.push_back({ tid, fn, number, timeout, retry, result, uint16_t(reply[0] << 8 | reply[1]) });
        return result;
    }

private:
    TFirmwareLink& m_inner;
};

// A restart of the simulator keeps it away this long.
const char* const kRestartMs = "100";

} // namespace

// QtTest runs init before each slot and cleanup after it, all against the one simulator started in
// initTestCase.
class TestFirmwareUpdate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void recordsFrameByFrame();
    void passwords_data();
    void passwords();
    void packageRefused_data();
    void packageRefused();
    void commitFails();
    void badChecksumInTheLastRecord();
    void cancelledBetweenRecords();
    void connectionDroppedAtRecord2Data();
    void lateCommitReplyIsNotTakenForTheNext();

private:
    std::string Package(const QString& name, const std::vector<TSkpMemoryRecord>& records);
    TFirmwareOutcome Run(
        twltest::SimProcess& sim, const std::string& path, TRecordingUi& ui, TFirmwareLimits limits = {});
    // Rebuilt by Run for each test and detached in cleanup.
    std::unique_ptr<TModQ6120> m_module;
    std::unique_ptr<twltest::SimProcess> m_sim;
    // Parent for the module pages; deleted once in cleanupTestCase.
    QWidget* m_host = nullptr;
    QList<TIOObject*> m_list;
    // Holds the packages the tests write; a later Package call with the same name overwrites the
    // file.
    QTemporaryDir m_dir;
    std::unique_ptr<TModuleFirmwareLink> m_link;
    // Wraps m_link by reference and is reset in cleanup, before the next Run replaces m_link.
    std::unique_ptr<TRecordingLink> m_recorded;
    // Length of the simulator's frame log before a run, so tests compare only the frames that run
    // produced.
    int m_framesBefore = 0;
};

void TestFirmwareUpdate::initTestCase()
{
    m_host = new QWidget;
    SocketTimeout = 3000;
    // Without the private network the simulator cannot be reached, so the whole case is skipped
    // instead of failing.
    if (!twltest::PrivateNetworkProblem().empty())
        QSKIP(twltest::PrivateNetworkProblem().c_str());
    // One simulator serves every test. A restart keeps it away for kRestartMs, and commits are
    // answered at once.
    m_sim = std::make_unique<twltest::SimProcess>(
        std::vector<std::string> { "--restart-time", kRestartMs, "--commit-delay", "0" }, false);
    if (!m_sim->Started())
        QSKIP(qPrintable(QStringLiteral("simulated server not available: ") + QString::fromStdString(m_sim->Output())));
}

void TestFirmwareUpdate::cleanupTestCase()
{
    delete m_host;
}

void TestFirmwareUpdate::init()
{
    // The previous test may have restarted the server, so wait for it. Then clear its password and
    // faults, and set RequestCounter so every test's first frame carries identifier 0x0100.
    QVERIFY(m_sim->WaitUp());
    QCOMPARE(m_sim->Control("password"), std::string("ok"));
    QCOMPARE(m_sim->Control("fault none"), std::string("ok"));
    RequestCounter = 0x0100;
}

void TestFirmwareUpdate::cleanup()
{
    // Detach before destruction so the module leaves the list and host it was attached to.
    if (m_module) {
        m_module->Detach();
        m_module.reset();
    }
    m_recorded.reset();
}

// Writes the bytes SkpPackageBytes builds for the records into the temporary directory and returns
// the file's path.
std::string TestFirmwareUpdate::Package(const QString& name, const std::vector<TSkpMemoryRecord>& records)
{
    const std::string path = m_dir.filePath(name).toStdString();
    const TBytes bytes = SkpPackageBytes(records);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

TFirmwareOutcome TestFirmwareUpdate::Run(
    twltest::SimProcess& sim, const std::string& path, TRecordingUi& ui, TFirmwareLimits limits)
{
    m_module = std::make_unique<TModQ6120>(0);
    m_module->Attach(new QWidget, m_host, nullptr);
    m_module->AttachToList(&m_list, m_host, QStringLiteral("127.0.0.1"));
    m_module->Connections[0]->SetPort(sim.ModbusPort());
    m_link = std::make_unique<TModuleFirmwareLink>(m_module.get());
    m_recorded = std::make_unique<TRecordingLink>(*m_link);
    m_framesBefore = int(twltest::SimFrames(sim).size());
    TFirmwareUpdate update(*m_recorded, ui, limits);
    return update.UpdateFirmware(path);
}

// Two records, 500 bytes of type 3 and 5 bytes of type 1: every frame, the
// progress, the time limits, and the server holding both records.
void TestFirmwareUpdate::recordsFrameByFrame()
{
    // 500 is even, so the first record needs no padding; the second has 5 bytes and is padded to
    // 6.
    const TBytes a = Filled(500, 3);
    const TBytes b { 0x10, 0x20, 0x30, 0x40, 0x50 };
    // The package as an operator makes it, with skptool.
    auto data = [&](const QString& name, const TBytes& bytes) {
        QFile f(m_dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    };
    data(QStringLiteral("a.bin"), a);
    data(QStringLiteral("b.bin"), b);
    const QString package = m_dir.filePath(QStringLiteral("two.skp"));
    // Needs TWL_BIN_DIR pointing at the directory holding skptool; each argument after the package
    // is type:file.
    QProcess skptool;
    skptool.start(qEnvironmentVariable("TWL_BIN_DIR") + QStringLiteral("/skptool"),
        { QStringLiteral("build"), package, QStringLiteral("3:") + m_dir.filePath(QStringLiteral("a.bin")),
            QStringLiteral("1:") + m_dir.filePath(QStringLiteral("b.bin")) });
    QVERIFY(skptool.waitForFinished(30000));
    QCOMPARE(skptool.exitCode(), 0);
    TRecordingUi ui;
    QCOMPARE(Run(*m_sim, package.toStdString(), ui), TFirmwareOutcome::Updated);

    // Every frame takes the next identifier, counting up from the value init sets.
    uint16_t tid = 0x0100;
    // The password read, function 4 at 0x2503 for 5 registers, always comes before any write.
    QStringList expected { Frame(tid++, 4, 0x2503, 5) };
    auto record = [&](uint8_t type, const TBytes& data) {
        // Registers hold two bytes, so an odd record gets one trailing zero on the wire, while the
        // size and CRC use the real length.
        TBytes even = data;
        if (even.size() % 2)
            even.push_back(0);
        const uint32_t n = uint32_t(data.size());
        expected << Frame(tid++, 6, 0x3000, 0);
        expected << Frame(tid++, 16, 0x3001, 4, { 'J', 'w', 'o', 'P', 'e', 'x', 'e', 0 });
        // The size goes out little-endian in two registers: 500 becomes F4 01 00 00.
        expected << Frame(tid++, 16, 0x300D, 2, { uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24) });
        // The type sits in the low byte of its register, followed by a zero.
        expected << Frame(tid++, 16, 0x300F, 1, { type, 0 });
        // Data goes in chunks of at most 230 bytes, that is 115 registers: 500 bytes go as 230,
        // 230, 40, and the padded 6 as one chunk.
        for (size_t at = 0; at < even.size(); at += 230) {
            const size_t k = std::min<size_t>(230, even.size() - at);
            expected << Frame(tid++, 16, 0x3010, uint16_t(k / 2), TBytes(even.begin() + at, even.begin() + at + k));
        }
        expected << Frame(tid++, 6, 0x3083, Crc(data)); // over the unpadded bytes
        expected << Frame(tid++, 6, 0x3084, 0);
    };
    record(3, a);
    record(1, b);
    // After the last record the server is restarted with function 8, sub-function 1, data FF00.
    expected << Frame(tid++, 8, 0x0001, 0xFF00);
    const QStringList seen = twltest::SimFrames(*m_sim).mid(m_framesBefore);
    QCOMPARE(seen, expected);
    // 500 bytes as 115 + 115 + 20 registers; 5 bytes as 3.
    QVERIFY(seen[5].contains(QStringLiteral(" 10 30 10 00 73 E6 ")));
    QVERIFY(seen[7].contains(QStringLiteral(" 10 30 10 00 14 28 ")));
    QVERIFY(seen[14].contains(QStringLiteral(" 10 30 10 00 03 06 10 20 30 40 50 00")));

    QCOMPARE(ui.events,
        (QStringList { QStringLiteral("started"), QStringLiteral("download 2"), QStringLiteral("record 1/2 500"),
            QStringLiteral("done 1"), QStringLiteral("record 2/2 6"), QStringLiteral("done 2"),
            QStringLiteral("countdown"), QStringLiteral("message Firmware update successfully..."),
            QStringLiteral("ended") }));
    // The second record reports its padded size, 6, not 5.
    QCOMPARE(ui.progress, (std::vector<uint64_t> { 230, 460, 500, 6 }));
    QCOMPARE(ui.asked, 0);

    // Limits and retry: the commits without retry, type 3 with two minutes.
    std::vector<std::pair<int, bool>> commits;
    // Every request except a commit uses timeout 0 with retry. Commits carry their own limit and
    // are never retried, and every reply must echo its request's identifier.
    for (const auto& s : m_recorded->seen) {
        if (s.number == FirmwareRegister::kCommit)
            commits.push_back({ s.timeout, s.retry });
        else
            QVERIFY2(s.timeout == 0 && s.retry, qPrintable(QString::number(s.number, 16)));
        QCOMPARE(s.replyTid, s.tid);
    }
    QCOMPARE(commits, (std::vector<std::pair<int, bool>> { { 120000, false }, { 20000, false } }));
    // The final restart takes the server away, so wait before asking how many records it holds.
    QVERIFY(m_sim->WaitUp());
    QCOMPARE(m_sim->Status("records"), std::string("2"));
}

void TestFirmwareUpdate::passwords_data()
{
    QTest::addColumn<QString>("command"); // sets the device password
    QTest::addColumn<QByteArray>("typed"); // empty with cancel
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("accepted");
    // "password" with no argument clears the device password, and then the operator is never
    // prompted.
    QTest::newRow("empty device password: no prompt") << "password" << QByteArray("") << false << false << true;
    QTest::newRow("right") << "password secret" << QByteArray("secret") << false << true << true;
    QTest::newRow("wrong case") << "password secret" << QByteArray("Secret") << false << true << false;
    QTest::newRow("longer") << "password secret" << QByteArray("secret1") << false << true << false;
    QTest::newRow("cancelled") << "password secret" << QByteArray("") << true << true << false;
    QTest::newRow("ten characters") << "password 0123456789" << QByteArray("0123456789") << false << true << true;
    QTest::newRow("nine of ten") << "password 0123456789" << QByteArray("012345678") << false << true << false;
    // Only the bytes before the first zero count as the password, so typing those three bytes is
    // accepted and typing all six is refused.
    QTest::newRow("zero after the third: the first three")
        << "password-hex 6162630078797A" << QByteArray("abc") << false << true << true;
    QTest::newRow("zero after the third: all")
        << "password-hex 6162630078797A" << QByteArray("abcxyz") << false << true << false;
    // A zero first byte means an empty password: no prompt, and the update goes ahead.
    QTest::newRow("first byte zero: empty") << "password-hex 0041" << QByteArray("") << false << false << true;
    // Bytes at or above 0x80 are compared as raw bytes.
    QTest::newRow("high bytes") << "password-hex E9FF80" << QByteArray("\xE9\xFF\x80") << false << true << true;
}

void TestFirmwareUpdate::passwords()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, typed);
    QFETCH(bool, cancel);
    QFETCH(bool, asked);
    QFETCH(bool, accepted);
    QCOMPARE(m_sim->Control(command.toStdString()), std::string("ok"));
    TRecordingUi ui;
    if (!cancel)
        ui.answer = typed.toStdString();
    // The smallest package: one record of type 2 holding two bytes.
    const auto outcome = Run(*m_sim, Package("small.skp", { { 2, { 1, 2 } } }), ui);
    QCOMPARE(ui.asked, asked ? 1 : 0);
    if (accepted) {
        QCOMPARE(outcome, TFirmwareOutcome::Updated);
        QCOMPARE(ui.messages.last(), QStringLiteral("Firmware update successfully..."));
    } else {
        QCOMPARE(outcome, TFirmwareOutcome::WrongPassword);
        QCOMPARE(ui.messages, QStringList { QStringLiteral("Wrong password !!") });
        QVERIFY(!ui.events.contains(QStringLiteral("started")));
        // A refused password ends the run before the update starts, so only the password read
        // reaches the server.
        QCOMPARE(twltest::SimFrames(*m_sim).mid(m_framesBefore), QStringList { Frame(0x0100, 4, 0x2503, 5) });
    }
}

void TestFirmwareUpdate::packageRefused_data()
{
    QTest::addColumn<QString>("fault"); // of the password read
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("events");
    const QString wrong = QStringLiteral("message Wrong password !!");
    // Two exceptions cover the read and its retry; a failed read is reported as a wrong password,
    // without "started".
    QTest::newRow("password read fails") << "exception count 2"
                                         << "good.skp" << QStringList { wrong };
    QTest::newRow("no file") << "none"
                             << "missing.skp"
                             << QStringList { QStringLiteral("started"),
                                    QStringLiteral("message Error reading file !!") };
    // bad.skp is a valid package with one extra byte appended, and it is refused as a bad format
    // after "clear".
    QTest::newRow("invalid") << "none"
                             << "bad.skp"
                             << QStringList { QStringLiteral("started"), QStringLiteral("clear"),
                                    QStringLiteral("message Invalid file format !!") };
}

void TestFirmwareUpdate::packageRefused()
{
    QFETCH(QString, fault);
    QFETCH(QString, file);
    QFETCH(QStringList, events);
    // good.skp is rewritten for each row, so the first row's run has a valid package.
    Package("good.skp", { { 2, { 1, 2 } } });
    std::vector<uint8_t> bad = SkpPackageBytes({ { 2, { 1, 2 } } });
    bad.push_back(0);
    std::ofstream(m_dir.filePath(QStringLiteral("bad.skp")).toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bad.data()), bad.size());
    QCOMPARE(m_sim->Control("fault " + fault.toStdString()), std::string("ok"));
    TRecordingUi ui;
    Run(*m_sim, m_dir.filePath(file).toStdString(), ui);
    QCOMPARE(ui.events, events);
    // Nothing but the password read (and its retry) reached the server.
    for (const QString& f : twltest::SimFrames(*m_sim).mid(m_framesBefore))
        QCOMPARE(f, Frame(0x0100, 4, 0x2503, 5));
}

// The commit answered with an exception: the abandon write follows at once.
void TestFirmwareUpdate::commitFails()
{
    TRecordingUi ui;
    // The fault is armed once the CRC step is done, so the one exception lands on the commit that
    // follows.
    ui.onStep = [&](int, TFirmwareStep step) {
        if (step == TFirmwareStep::Crc)
            QCOMPARE(m_sim->Control("fault exception count 1"), std::string("ok"));
    };
    QCOMPARE(Run(*m_sim, Package("one.skp", { { 0, Filled(40, 1) } }), ui), TFirmwareOutcome::RecordFailed);
    const QStringList seen = twltest::SimFrames(*m_sim).mid(m_framesBefore);
    QVERIFY(seen.size() >= 3);
    // mid(6) drops the identifier's two hex bytes and their spaces, since the abandon write's
    // identifier depends on how many requests came before it.
    QCOMPARE(seen.at(seen.size() - 2).mid(6), Frame(0, 6, 0x3084, 0).mid(6));
    QCOMPARE(seen.last().mid(6), Frame(0, 6, 0x3000, 0).mid(6));
    QCOMPARE(ui.messages, QStringList { QStringLiteral("Update FAIL !") });
    QCOMPARE(ui.events.last(), QStringLiteral("ended"));
    // A failed record never reaches the restart countdown.
    QVERIFY(!ui.events.contains(QStringLiteral("countdown")));
}

// The last record of three does not add up: the package is refused whole,
// and not one frame follows the password read.
void TestFirmwareUpdate::badChecksumInTheLastRecord()
{
    std::vector<TSkpMemoryRecord> records { { 0, Filled(20, 1) }, { 1, Filled(20, 2) }, { 2, Filled(20, 3) } };
    TBytes bytes = SkpPackageBytes(records);
    // Flips one bit near the end of the package, inside the last record, so the first two records
    // still read correctly.
    bytes[bytes.size() - 3] ^= 0x40;
    const std::string path = m_dir.filePath(QStringLiteral("badLast.skp")).toStdString();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Compared afterwards: refusing the package must leave the server's record count unchanged.
    const std::string before = m_sim->Status("records");
    TRecordingUi ui;
    QCOMPARE(Run(*m_sim, path, ui), TFirmwareOutcome::BadChecksum);
    QCOMPARE(twltest::SimFrames(*m_sim).mid(m_framesBefore), QStringList { Frame(0x0100, 4, 0x2503, 5) });
    QCOMPARE(ui.messages, QStringList { QStringLiteral("Invalid checksum...") });
    QCOMPARE(ui.events,
        (QStringList {
            QStringLiteral("started"), QStringLiteral("message Invalid checksum..."), QStringLiteral("ended") }));
    QCOMPARE(m_sim->Status("records"), before);
}

// Cancelled during record 1's data: record 1 goes out whole and is
// committed, then the abandon write, and nothing of record 2.
void TestFirmwareUpdate::cancelledBetweenRecords()
{
    TRecordingUi ui;
    // Download reads this flag between records, so setting it during record 1's data still lets
    // that record finish and commit.
    std::atomic<bool> cancel { false };
    ui.onStep = [&](int index, TFirmwareStep step) {
        if (index == 0 && step == TFirmwareStep::Data)
            cancel = true;
    };
    // Built here instead of through Run because Download is called directly, and without the
    // recorder.
    m_module = std::make_unique<TModQ6120>(0);
    m_module->Attach(new QWidget, m_host, nullptr);
    m_module->AttachToList(&m_list, m_host, QStringLiteral("127.0.0.1"));
    m_module->Connections[0]->SetPort(m_sim->ModbusPort());
    TModuleFirmwareLink link(m_module.get());
    m_framesBefore = int(twltest::SimFrames(*m_sim).size());
    const std::string records = m_sim->Status("records");
    TFirmwareImage image;
    // Download takes a loaded image, so Load must succeed first.
    QCOMPARE(image.Load(Package("two.skp", { { 0, Filled(500, 1) }, { 1, Filled(40, 2) } })), TSkpError::None);
    TFirmwareUpdate update(link, ui);
    QCOMPARE(update.Download(image, &cancel), TFirmwareOutcome::Cancelled);
    const QStringList seen = twltest::SimFrames(*m_sim).mid(m_framesBefore);
    // Record 1's data takes 3 frames because 500 bytes go as 230, 230, 40.
    QCOMPARE(seen.size(), 4 + 3 + 2 + 1); // record 1's head, data, CRC and commit; the abandon write
    QCOMPARE(seen.at(seen.size() - 2).mid(6), Frame(0, 6, 0x3084, 0).mid(6));
    QCOMPARE(seen.last().mid(6), Frame(0, 6, 0x3000, 0).mid(6));
    // Exactly one more record than before: record 1 was committed and record 2 never began.
    QCOMPARE(std::stoi(m_sim->Status("records")), std::stoi(records) + 1);
    QVERIFY(ui.messages.isEmpty());
    QCOMPARE(ui.events.last(), QStringLiteral("ended"));
}

// The server drops the connection on record 2's data, and again on the
// retry: the update ends with the abandon write on a new connection.
void TestFirmwareUpdate::connectionDroppedAtRecord2Data()
{
    TRecordingUi ui;
    ui.onStep = [&](int index, TFirmwareStep step) {
        // Armed once record 2's type is written, so its first data frame and that frame's retry
        // are both dropped.
        if (index == 1 && step == TFirmwareStep::Type)
            QCOMPARE(m_sim->Control("fault drop count 2"), std::string("ok"));
    };
    QCOMPARE(
        Run(*m_sim, Package("three.skp", { { 0, Filled(300, 1) }, { 1, Filled(300, 2) }, { 2, Filled(4, 3) } }), ui),
        TFirmwareOutcome::RecordFailed);
    QCOMPARE(ui.messages, QStringList { QStringLiteral("Update FAIL !") });
    const QStringList seen = twltest::SimFrames(*m_sim).mid(m_framesBefore);
    QVERIFY(seen.size() >= 3);
    // The data request twice (dropped each time), then the abandon write.
    QCOMPARE(seen.at(seen.size() - 3).mid(6, 32), QStringLiteral("00 00 00 ED 01 10 30 10 00 73 E6"));
    // The retry is byte for byte the same frame, identifier included.
    QCOMPARE(seen.at(seen.size() - 2), seen.at(seen.size() - 3));
    QCOMPARE(seen.last().mid(6), Frame(0, 6, 0x3000, 0).mid(6));
    // A positive result means the abandon write, sent on a new connection, got a reply.
    QVERIFY(m_recorded->seen.back().result > 0); // the abandon write was heard
    QVERIFY(m_sim->Status("records") != "?");
}

// The commit answers 1.5 s after it was sent, its limit is 0.5 s: its late
// reply must not be taken for the abandon write's, nor for anything later.
void TestFirmwareUpdate::lateCommitReplyIsNotTakenForTheNext()
{
    // A second simulator of its own whose commits answer 1500 ms late.
    twltest::SimProcess slow({ "--restart-time", kRestartMs, "--commit-delay", "1500" }, false);
    QVERIFY2(slow.Started(), slow.Output().c_str());
    TRecordingUi ui;
    TFirmwareLimits limits;
    // Tightens the commit limit that applies to this record's type, 0, to 500 ms.
    limits.commitOther = 500;
    QCOMPARE(Run(slow, Package("late.skp", { { 0, Filled(10, 1) } }), ui, limits), TFirmwareOutcome::RecordFailed);
    QCOMPARE(ui.messages, QStringList { QStringLiteral("Update FAIL !") });
    const auto& seen = m_recorded->seen;
    QVERIFY(seen.size() >= 2);
    QCOMPARE(seen[seen.size() - 2].number, FirmwareRegister::kCommit);
    // -1 is what the link returned for the commit left unanswered within its limit.
    QCOMPARE(seen[seen.size() - 2].result, -1);
    QCOMPARE(seen.back().number, FirmwareRegister::kControl);
    // Only requests that got a reply are checked; the stale commit reply must never match a later
    // request.
    for (const auto& s : seen)
        if (s.result > 0)
            QCOMPARE(s.replyTid, s.tid);
    // And the request after the update gets its own reply too.
    QTest::qWait(1500);
    uint8_t reply[kFirmwareReplySize] = {};
    const uint16_t tid = uint16_t(RequestCounter);
    // A 5-register read reply is 7 header bytes, function, byte count and 10 data bytes: 19 in
    // all.
    QCOMPARE(m_recorded->Request(4, FirmwareRegister::Password, 5, nullptr, reply, 0, false), 19);
    QCOMPARE(uint16_t(reply[0] << 8 | reply[1]), tid);
}

TWL_NETNS_QTEST_MAIN(TestFirmwareUpdate)

#include "tst_firmwareUpdate.moc"
