// Forwarding to a central log, against a real collector (rsyslogd): what it
// parses out of our messages and the board's, a storm from many servers with
// the collector stopped for a while, a collector that never reads, and
// reconnecting.
#include "common/settingsStore.h"
#include "lab/testsupport/qt/akTestData.h"
#include "lab/testsupport/qt/modalAnswerer.h"
#include "lab/testsupport/qt/rsyslogCollector.h"
#include "logger/controlRoom.h"
#include "logger/core/akSettings.h"
#include "logger/core/conditionBoard.h"
#include "logger/core/conditionSyslog.h"
#include "logger/core/eventTableModel.h"
#include "logger/core/forwardingSettings.h"
#include "logger/core/logFormat.h"
#include "logger/core/syslogForwarder.h"
#include "logger/frmMain.h"
#include "logger/tests/akTestMain.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kSenders = 20;
constexpr int kPerSender = 500;
constexpr int kTotal = kSenders * kPerSender;
constexpr int kArrivalTimeoutMs = 120000;

// Source name "S<sender> <index>": the collector's copy tells who sent which.
QByteArray StormName(int sender, int index)
{
    return QByteArray("S") + QByteArray::number(sender) + ' ' + QByteArray::number(index);
}

TEventRecord Record(int sender, int index, int code = 2)
{
    const std::optional<TEventRecord> r
        = DecodeAlarm(EncodeAlarmMessage(ExampleAlarm(uint8_t(code), StormName(sender, index))));
    return *r;
}

// (sender, index) of every line from the collector, in arrival order.
std::vector<std::pair<int, int>> Senders(const QByteArrayList& lines)
{
    static const QRegularExpression source(QStringLiteral("source=\"S(\\d+) (\\d+)\""));
    std::vector<std::pair<int, int>> out;
    for (const QByteArray& line : lines) {
        const QRegularExpressionMatch m = source.match(QString::fromUtf8(line));
        out.emplace_back(m.hasMatch() ? m.captured(1).toInt() : -1, m.hasMatch() ? m.captured(2).toInt() : -1);
    }
    return out;
}

// Every sender's alarms arrived in the order sent, none twice, none unknown.
bool InSenderOrder(const std::vector<std::pair<int, int>>& got, QString* why)
{
    std::map<int, int> last;
    for (const auto& [sender, index] : got) {
        if (sender < 0) {
            *why = QStringLiteral("a line without a storm source");
            return false;
        }
        auto it = last.find(sender);
        if (it != last.end() && index <= it->second) {
            *why = QStringLiteral("sender %1: %2 after %3").arg(sender).arg(index).arg(it->second);
            return false;
        }
        last[sender] = index;
    }
    return true;
}

qint64 ResidentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

TForwardingSettings Collector(TSyslogProtocol protocol = TSyslogProtocol::Tcp)
{
    TForwardingSettings s;
    s.Host = QStringLiteral("127.0.0.1");
    s.Port = protocol == TSyslogProtocol::Tcp ? TRsyslogCollector::kTcpPort
        : protocol == TSyslogProtocol::Udp    ? TRsyslogCollector::kUdpPort
                                              : TRsyslogCollector::kRelpPort;
    s.Protocol = protocol;
    return s;
}

// kSenders servers on loopback, kPerSender alarms each, paced (6 ms apart).
std::vector<std::thread> StartStorm(int port, std::atomic<int>& failures)
{
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([s, port, &failures] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const timeval limit { 30, 0 };
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ++failures;
                ::close(fd);
                return;
            }
            for (int i = 0; i < kPerSender; ++i) {
                const QByteArray m = EncodeAlarmMessage(ExampleAlarm(uint8_t(i % 4), StormName(s, i)));
                if (::send(fd, m.constData(), size_t(m.size()), MSG_NOSIGNAL) != m.size()) {
                    ++failures;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(6));
            }
            ::close(fd);
        });
    }
    return senders;
}

} // namespace

class TestForwarding : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    void initTestCase()
    {
        AK_SKIP_WITHOUT_NETNS();
        if (!TRsyslogCollector::Available())
            QSKIP("rsyslogd is not installed (scripts/install-deps.sh)");
    }
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        qputenv("KORVEL_MACHINE_SETTINGS", m_dir->filePath(QStringLiteral("machine.ini")).toLocal8Bit());
    }

    // What the collector makes of our messages: severity, MSGID, the six
    // cells as structured data (quotes, backslashes and brackets escaped),
    // the readable text; over TCP and UDP alike.
    void collectorParsesMessages_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::newRow("tcp") << int(TSyslogProtocol::Tcp);
        QTest::newRow("udp") << int(TSyslogProtocol::Udp);
    }
    void collectorParsesMessages()
    {
        QFETCH(int, protocol);
        TRsyslogCollector collector;
        QVERIFY(collector.Start());
        TSyslogForwarder forwarder;
        forwarder.Configure(Collector(TSyslogProtocol(protocol)));
        TEventRecord offLine = *DecodeAlarm(EncodeAlarmMessage(ExampleAlarm(2, "Pump \"A\" [x] \\1")));
        offLine.cells[colNumber] = "07";
        TEventRecord cold = *DecodeAlarm(EncodeAlarmMessage(ExampleAlarm(0, "Peer B")));
        cold.cells[colNumber] = "08";
        TEventRecord onLine = *DecodeAlarm(EncodeAlarmMessage(ExampleAlarm(3, "Peer C")));
        onLine.cells[colNumber] = "09";
        QTRY_COMPARE_WITH_TIMEOUT(int(forwarder.State()), int(TSyslogForwarder::TState::Connected), 10000);
        for (const TEventRecord* r : { &offLine, &cold, &onLine })
            forwarder.Forward(*r);
        QTRY_COMPARE_WITH_TIMEOUT(collector.LineCount(), 3, kArrivalTimeoutMs);
        const QByteArrayList lines = collector.Lines();
        QCOMPARE(lines[0],
            QByteArray("4 OffLine [alarm@32473 no=\"07\" type=\"Off-Line\" time=\"4/30/2007 8:5:3\" "
                       "source=\"Pump \\\"A\\\" [x\\] \\\\1\" sourceIp=\"192.168.19.7\" destIp=\"192.168.19.9\"] "
                       "Off-Line from Pump \"A\" [x] \\1 (192.168.19.7) naming 192.168.19.9 at 4/30/2007 8:5:3"));
        QCOMPARE(lines[1],
            QByteArray("5 ColdStart [alarm@32473 no=\"08\" type=\"Cold Start\" time=\"4/30/2007 8:5:3\" "
                       "source=\"Peer B\" sourceIp=\"192.168.19.7\" destIp=\"--\"] "
                       "Cold Start from Peer B (192.168.19.7) at 4/30/2007 8:5:3"));
        QVERIFY(lines[2].startsWith("5 OnLine [alarm@32473 no=\"09\" type=\"On-Line\""));
        QCOMPARE(forwarder.SentCount(), 3);
        QCOMPARE(forwarder.DroppedCount(), 0);
    }

    // The board's opens, clears and acknowledgements reach the collector
    // beside the alarms, each after the alarm that caused it, with its own
    // MSGID and structured data; repeats only as their alarms.
    void conditionsForwarded()
    {
        TRsyslogCollector collector;
        QVERIFY(collector.Start());
        const QString programDir = m_dir->filePath(QStringLiteral("prog/"));
        QVERIFY(QDir().mkpath(programDir));
        WriteRegInteger(AkSettingsKey(), QStringLiteral("Port"), 14043);
        WriteRegString(AkSettingsKey(), QStringLiteral("LogPath"), m_dir->filePath(QStringLiteral("logs")));
        StoreForwardingSettings(Collector());
        twltest::ModalAnswerer boxes;
        TfmMain window(programDir);
        TConditionBoard* board = window.ControlRoom()->Board();
        board->SetUserName(QStringLiteral("op \"night\""));
        QTRY_COMPARE_WITH_TIMEOUT(
            int(window.ControlRoom()->Forwarder()->State()), int(TSyslogForwarder::TState::Connected), 10000);
        window.HandleAlarm(EncodeAlarmMessage(ExampleAlarm(2, "Pump")));
        window.HandleAlarm(EncodeAlarmMessage(ExampleAlarm(2, "Pump")));
        QCOMPARE(board->Acknowledge({ TCondition::ConditionKey("192.168.19.7", "192.168.19.9") }), 1);
        window.HandleAlarm(EncodeAlarmMessage(ExampleAlarm(3, "Pump")));
        QTRY_COMPARE_WITH_TIMEOUT(collector.LineCount(), 6, kArrivalTimeoutMs);
        const QByteArrayList lines = collector.Lines();
        QVERIFY(lines[0].startsWith("4 OffLine [alarm@32473 no=\"01\""));
        QVERIFY2(lines[1].startsWith("4 ConditionOpen [condition@32473 event=\"open\" state=\"active\" "
                                     "sourceName=\"Pump\" sourceIp=\"192.168.19.7\" destIp=\"192.168.19.9\" "
                                     "since=\"4/30/2007 8:5:3\" received=\""),
            lines[1].constData());
        QVERIFY(lines[1].endsWith("Link down: Pump (192.168.19.7) to 192.168.19.9 since 4/30/2007 8:5:3"));
        QVERIFY(lines[2].startsWith("4 OffLine [alarm@32473 no=\"02\""));
        QVERIFY2(
            lines[3].startsWith("6 ConditionAck [condition@32473 event=\"ack\" state=\"acked\""), lines[3].constData());
        QVERIFY(lines[3].contains("repeats=\"1\""));
        QVERIFY(lines[3].contains("ackBy=\"op \\\"night\\\"\""));
        QVERIFY(lines[4].startsWith("5 OnLine [alarm@32473 no=\"03\""));
        QVERIFY2(lines[5].startsWith("5 ConditionClear [condition@32473 event=\"clear\" state=\"closed\""),
            lines[5].constData());
        QVERIFY(lines[5].endsWith("Link back: Pump (192.168.19.7) to 192.168.19.9 at 4/30/2007 8:5:3"));
    }

    // 20 servers send 500 alarms each to the window, forwarding over TCP;
    // the collector is stopped for two seconds in the middle. Reception and
    // the daily log lose nothing and the window keeps running; every alarm
    // reaches the collector in its sender's order, or is counted as dropped.
    void stormWithCollectorStopped()
    {
        TRsyslogCollector collector;
        QVERIFY(collector.Start());
        const QString programDir = m_dir->filePath(QStringLiteral("prog/"));
        QVERIFY(QDir().mkpath(programDir));
        const QString logDir = m_dir->filePath(QStringLiteral("logs"));
        const int port = 14040;
        WriteRegInteger(AkSettingsKey(), QStringLiteral("Port"), port);
        WriteRegString(AkSettingsKey(), QStringLiteral("LogPath"), logDir);
        StoreForwardingSettings(Collector());
        const QDateTime now(QDate(2026, 3, 14), QTime(12, 0, 0));
        twltest::ModalAnswerer boxes;
        TfmMain window(programDir, [now] { return now; });
        window.show();
        TSyslogForwarder* forwarder = window.ControlRoom()->Forwarder();
        QTRY_COMPARE_WITH_TIMEOUT(int(forwarder->State()), int(TSyslogForwarder::TState::Connected), 10000);
        // The Off-Lines and On-Lines open and clear conditions on the
        // board, which go to the collector as well.
        int conditionMessages = 0;
        connect(window.ControlRoom()->Board(), &TConditionBoard::Changed,
            [&](TConditionEvent event) { conditionMessages += ConditionForwarded(event) ? 1 : 0; });

        // The window's event loop ticks through it all; its longest pause is kept.
        QElapsedTimer sinceTick;
        qint64 longestPauseMs = 0;
        QTimer ticker;
        ticker.setInterval(20);
        connect(&ticker, &QTimer::timeout, [&] { longestPauseMs = std::max(longestPauseMs, sinceTick.restart()); });
        sinceTick.start();
        ticker.start();

        // Servers pace their alarms, so that the storm outlasts the stop.
        std::atomic<int> failures = 0;
        std::vector<std::thread> senders = StartStorm(port, failures);
        auto joinSenders = qScopeGuard([&] {
            for (std::thread& t : senders)
                t.join();
        });

        TEventTableModel& table = *window.EventModel();
        QTRY_VERIFY_WITH_TIMEOUT(table.rowCount() >= kTotal / 10, kArrivalTimeoutMs);
        collector.Pause();
        const int rowsAtPause = table.rowCount();
        QTest::qWait(2000);
        const int rowsAtResume = table.rowCount();
        collector.Resume();
        QTRY_COMPARE_WITH_TIMEOUT(table.rowCount(), kTotal, kArrivalTimeoutMs);
        ticker.stop();
        joinSenders.dismiss();
        for (std::thread& t : senders)
            t.join();
        QCOMPARE(failures.load(), 0);
        QVERIFY2(rowsAtResume > rowsAtPause, "reception went on while the collector was stopped");
        QVERIFY2(longestPauseMs < 1500, qPrintable(QStringLiteral("window stalled %1 ms").arg(longestPauseMs)));

        // The daily log holds every alarm.
        QFile log(LogFilePath(logDir, now.date()));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll().count("\r\n"), kTotal);

        QTRY_VERIFY_WITH_TIMEOUT(forwarder->QueuedCount() == 0 && forwarder->PendingBytes() == 0, kArrivalTimeoutMs);
        QVERIFY(conditionMessages > 0);
        const qint64 delivered = kTotal + conditionMessages - forwarder->DroppedCount();
        QCOMPARE(forwarder->SentCount(), delivered);
        QTRY_COMPARE_WITH_TIMEOUT(qint64(collector.LineCount()), delivered, kArrivalTimeoutMs);
        QByteArrayList alarms = collector.Lines();
        alarms.removeIf([](const QByteArray& line) { return !line.contains("[alarm@32473 "); });
        QString why;
        QVERIFY2(InSenderOrder(Senders(alarms), &why), qPrintable(why));
        qInfo("forwarded %lld (%d of them conditions), dropped %lld", delivered, conditionMessages,
            forwarder->DroppedCount());

        // The status strip says so.
        QTRY_VERIFY(window.ControlRoom()->ForwardingStatus()->text().contains(
            QStringLiteral("%1 sent, %2 dropped").arg(delivered).arg(forwarder->DroppedCount())));
        QVERIFY(window.ControlRoom()->ForwardingStatus()->isVisible());
    }

    // RELP: 20 servers send 500 alarms each; the collector is killed
    // (SIGKILL) in the middle of the storm and started again. Its file ends
    // with every alarm at least once; what it holds twice is no more than
    // the forwarder counted as sent again.
    void relpStormWithCollectorKilled()
    {
        if (!TRsyslogCollector::RelpAvailable())
            QSKIP("rsyslog's RELP input is not installed (rsyslog-relp, scripts/install-deps.sh)");
        TRsyslogCollector collector(true);
        QVERIFY(collector.Start());
        const QString programDir = m_dir->filePath(QStringLiteral("prog/"));
        QVERIFY(QDir().mkpath(programDir));
        const int port = 14041;
        WriteRegInteger(AkSettingsKey(), QStringLiteral("Port"), port);
        WriteRegString(AkSettingsKey(), QStringLiteral("LogPath"), m_dir->filePath(QStringLiteral("logs")));
        StoreForwardingSettings(Collector(TSyslogProtocol::Relp));
        twltest::ModalAnswerer boxes;
        TfmMain window(programDir);
        window.show();
        TSyslogForwarder* forwarder = window.ControlRoom()->Forwarder();
        QTRY_COMPARE_WITH_TIMEOUT(int(forwarder->State()), int(TSyslogForwarder::TState::Connected), 20000);
        // The board's opens and clears travel the same way.
        int conditionMessages = 0;
        connect(window.ControlRoom()->Board(), &TConditionBoard::Changed,
            [&](TConditionEvent event) { conditionMessages += ConditionForwarded(event) ? 1 : 0; });

        std::atomic<int> failures = 0;
        std::vector<std::thread> senders = StartStorm(port, failures);
        auto joinSenders = qScopeGuard([&] {
            for (std::thread& t : senders)
                t.join();
        });
        TEventTableModel& table = *window.EventModel();
        QTRY_VERIFY_WITH_TIMEOUT(collector.LineCount() >= kTotal / 5, kArrivalTimeoutMs);
        collector.Kill();
        const int rowsAtKill = table.rowCount();
        QTest::qWait(1000);
        QVERIFY(collector.Start());
        QTRY_COMPARE_WITH_TIMEOUT(table.rowCount(), kTotal, kArrivalTimeoutMs);
        joinSenders.dismiss();
        for (std::thread& t : senders)
            t.join();
        QCOMPARE(failures.load(), 0);
        QVERIFY2(rowsAtKill < kTotal, "the collector was killed after the storm");

        // Every alarm at least once.
        auto missing = [&] {
            std::set<std::pair<int, int>> got;
            for (const auto& p : Senders(collector.Lines()))
                got.insert(p);
            return kTotal - int(got.size() - got.count({ -1, -1 }));
        };
        QTRY_COMPARE_WITH_TIMEOUT(missing(), 0, kArrivalTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(forwarder->QueuedCount() == 0, kArrivalTimeoutMs);
        const qint64 lines = collector.LineCount();
        const qint64 duplicates = lines - kTotal - conditionMessages;
        QCOMPARE(forwarder->DroppedCount(), 0);
        QVERIFY2(duplicates <= forwarder->RepeatedCount(),
            qPrintable(QStringLiteral("%1 duplicates, %2 counted").arg(duplicates).arg(forwarder->RepeatedCount())));
        QTRY_VERIFY(window.ControlRoom()->ForwardingStatus()->text().contains(QStringLiteral("RELP")));
        qInfo("%lld lines for %d alarms: %lld duplicates, at most %lld counted as sent again", lines, kTotal,
            duplicates, forwarder->RepeatedCount());
    }

    // A collector that takes the connection and then never reads: memory
    // stays within the queue and the socket buffer; what had to go is
    // counted, and once the collector reads again the rest arrives, in order.
    void collectorThatNeverReads()
    {
        constexpr int kQueueLimit = 1000;
        constexpr int kAlarms = 60000;
        TRsyslogCollector collector;
        QVERIFY(collector.Start());
        TSyslogForwarder forwarder(nullptr, kQueueLimit);
        forwarder.Configure(Collector());
        QTRY_COMPARE_WITH_TIMEOUT(int(forwarder.State()), int(TSyslogForwarder::TState::Connected), 10000);
        collector.Pause();
        const qint64 rssBefore = ResidentKiB();
        qint64 worstQueue = 0, worstPending = 0;
        for (int i = 0; i < kAlarms; ++i) {
            forwarder.Forward(Record(i % kSenders, i / kSenders));
            if (i % 100 == 0)
                QCoreApplication::processEvents();
            worstQueue = std::max<qint64>(worstQueue, forwarder.QueuedCount());
            worstPending = std::max(worstPending, forwarder.PendingBytes());
        }
        const qint64 growthKiB = ResidentKiB() - rssBefore;
        QVERIFY(forwarder.DroppedCount() > 0);
        QVERIFY(worstQueue <= kQueueLimit);
        QVERIFY(worstPending <= TSyslogForwarder::kSocketBufferLimit + 1024);
        // Unbounded, the 60,000 messages would take some 20 MB. (Under
        // AddressSanitizer freed memory stays in quarantine: no measure.)
#ifndef __SANITIZE_ADDRESS__
        QVERIFY2(growthKiB < 8 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(growthKiB)));
#else
        Q_UNUSED(growthKiB);
#endif

        collector.Resume();
        QTRY_VERIFY_WITH_TIMEOUT(forwarder.QueuedCount() == 0 && forwarder.PendingBytes() == 0, kArrivalTimeoutMs);
        QCOMPARE(forwarder.SentCount() + forwarder.DroppedCount(), qint64(kAlarms));
        QTRY_COMPARE_WITH_TIMEOUT(qint64(collector.LineCount()), forwarder.SentCount(), kArrivalTimeoutMs);
        QString why;
        QVERIFY2(InSenderOrder(Senders(collector.Lines()), &why), qPrintable(why));
    }

    // No collector yet: alarms wait and go once it starts. It ends and comes
    // back: the alarms meanwhile arrive, and none of the earlier ones twice.
    void reconnects()
    {
        constexpr int kBatch = 50;
        TRsyslogCollector collector;
        TSyslogForwarder forwarder;
        forwarder.Configure(Collector());
        for (int i = 0; i < kBatch; ++i)
            forwarder.Forward(Record(0, i));
        QTRY_COMPARE_WITH_TIMEOUT(int(forwarder.State()), int(TSyslogForwarder::TState::Waiting), 10000);
        QCOMPARE(forwarder.QueuedCount(), kBatch);
        QVERIFY(collector.Start());
        QTRY_COMPARE_WITH_TIMEOUT(collector.LineCount(), kBatch, kArrivalTimeoutMs);

        collector.Stop();
        QTRY_VERIFY_WITH_TIMEOUT(forwarder.State() != TSyslogForwarder::TState::Connected, 10000);
        for (int i = kBatch; i < 2 * kBatch; ++i)
            forwarder.Forward(Record(0, i));
        QVERIFY(collector.Start());
        QTRY_COMPARE_WITH_TIMEOUT(collector.LineCount(), 2 * kBatch, kArrivalTimeoutMs);
        const std::vector<std::pair<int, int>> got = Senders(collector.Lines());
        for (int i = 0; i < 2 * kBatch; ++i)
            QCOMPARE(got[size_t(i)].second, i);
        QCOMPARE(forwarder.DroppedCount(), 0);
    }

    // Off by default: no host, no socket, nothing counted, no status line.
    void offByDefault()
    {
        QCOMPARE(LoadForwardingSettings(), TForwardingSettings());
        TSyslogForwarder forwarder;
        forwarder.Configure(LoadForwardingSettings());
        forwarder.Forward(Record(0, 0));
        QCOMPARE(int(forwarder.State()), int(TSyslogForwarder::TState::Off));
        QCOMPARE(forwarder.QueuedCount(), 0);
        QVERIFY(forwarder.StatusText().isEmpty());
        // A port no collector can have is off as well, not a queue filling up.
        TForwardingSettings bad = Collector();
        bad.Port = 0;
        forwarder.Configure(bad);
        forwarder.Forward(Record(0, 0));
        QCOMPARE(int(forwarder.State()), int(TSyslogForwarder::TState::Off));
        QCOMPARE(forwarder.QueuedCount(), 0);
    }
};

AK_NETNS_QTEST_MAIN(TestForwarding)
#include "tst_forwarding.moc"
