// Alarms per second into the main window, beside the floor of the design: a
// receiver that only decodes and appends each line with open/append/close.
//
// 20 senders on loopback, each on its own connection, send their share of the
// alarms as fast as the socket takes them; all of it in a network namespace
// of the run's own. The window's table holds 100,000 rows from today's log
// before the first alarm. The window runs once for every sort column (each
// descending, the stored default direction), each run beside a run of the
// minimal receiver right after it, so every column gets its ratio from one
// run of the program. Bounded: every sender sends a fixed count, and each
// run gives up after a deadline.
//
// With rsyslogd installed the window runs once more, sorted by "#", with
// every alarm forwarded over TCP to it (a real collector on loopback).
//
// --sort-col N runs that column only; --filter TEXT sets that text filter in
// the window's filter row first (the table is then shown through the filter
// model).
//
// The storm: 20 senders x 500 alarms, half of them Off-Line/On-Line pairs
// (each sender's links go down and come back, 25 peers each), into the
// window with the board of conditions and into the same window with the
// board left out, in turns; the reception rates side by side, and the
// window thread's processor time per alarm.
//
//   bench_ak_reception [--short] [--sort-col N] [--filter TEXT] [--storm-only]
//   (--storm-only: the storm and nothing else)
#include "common/settingsStore.h"
#include "lab/testsupport/privateNetwork.h"
#include "lab/testsupport/qt/rsyslogCollector.h"
#include "lab/testsupport/testSkip.h"
#include "logger/controlRoom.h"
#include "logger/core/akSettings.h"
#include "logger/core/alarmMessage.h"
#include "logger/core/boardJournal.h"
#include "logger/core/conditionBoard.h"
#include "logger/core/conditionSyslog.h"
#include "logger/core/conditionTable.h"
#include "logger/core/eventTableModel.h"
#include "logger/core/eventTypes.h"
#include "logger/core/forwardingSettings.h"
#include "logger/core/logFormat.h"
#include "logger/core/syslogForwarder.h"
#include "logger/frmMain.h"
#include "logger/gridFilter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSenders = 20;
constexpr int kDeadlineMs = 240000;
const char* const kColumnNames[kEventColumnCount]
    = { "\"#\"", "event type", "date/time", "source name", "source IP", "destination IP" };

// The storm's peers per sender.
constexpr int kStormPeers = 25;

// storm: even alarms are pairs, Off-Line then On-Line for the same peer;
// odd ones cold and warm starts.
QByteArray Message(int sender, int i, bool storm = false)
{
    AlarmMessage m;
    m.EventType = uint8_t(i % 4);
    if (storm)
        m.EventType
            = uint8_t(i % 2 == 1 ? (i % 4 == 1 ? ecColdStart : ecWarmStart) : (i % 4 == 0 ? ecOffLine : ecOnLine));
    m.Year = 2026;
    m.Month = uint8_t(1 + i % 12);
    m.Day = uint8_t(1 + i % 28);
    m.Hour = uint8_t(i % 24);
    m.Minute = uint8_t(i % 60);
    m.Second = uint8_t(sender);
    std::snprintf(m.SourceName, sizeof m.SourceName, "Sender %d", sender);
    const uint8_t peer = uint8_t(storm ? (i / 4) % kStormPeers : i % 250);
    const uint8_t src[4] = { 127, 0, 0, uint8_t(1 + sender) }, dst[4] = { 127, 0, 1, peer };
    std::memcpy(m.SourceIp, src, 4);
    std::memcpy(m.DestinationIp, dst, 4);
    return EncodeAlarmMessage(m);
}

// Plain blocking sockets in threads of their own, so the senders never wait
// for the receiver's event loop.
std::vector<std::thread> StartSenders(int port, int perSender, std::atomic<int>& failures, bool storm = false)
{
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s) {
        threads.emplace_back([=, &failures] {
            QByteArray all;
            for (int i = 0; i < perSender; ++i)
                all += Message(s, i, storm);
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            // A receiver that stops reading must not keep a sender forever.
            const timeval limit { 30, 0 };
            if (fd >= 0)
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ++failures;
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            qsizetype sent = 0;
            while (sent < all.size()) {
                const ssize_t n = ::send(fd, all.constData() + sent, size_t(all.size() - sent), MSG_NOSIGNAL);
                if (n <= 0) {
                    ++failures;
                    break;
                }
                sent += n;
            }
            ::close(fd);
        });
    }
    return threads;
}

int LineCount(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return int(f.readAll().count("\r\n"));
}

// Runs the event loop until done() or the deadline; returns the elapsed ms.
template <typename Done> qint64 RunUntil(Done done)
{
    QElapsedTimer t;
    t.start();
    QTimer poll;
    QEventLoop loop;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || t.elapsed() > kDeadlineMs)
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    return t.elapsed();
}

// The floor: decode, then open/append/close per alarm, nothing else.
class TMinimalReceiver : public QObject {
public:
    TMinimalReceiver(const QString& path)
        : m_path(path)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    while (s->bytesAvailable() >= kAlarmMessageSize) {
                        if (auto rec = DecodeAlarm(s->read(kAlarmMessageSize))) {
                            rec->cells[0] = FormatRowNumber(++count);
                            AppendLogLine(m_path, rec->cells);
                        }
                    }
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    int Port() const { return m_server.serverPort(); }
    int count = 0;

private:
    QTcpServer m_server;
    QString m_path;
};

} // namespace

int main(int argc, char* argv[])
{
    if (const std::string problem = twltest::EnterPrivateNetwork(); !problem.empty()) {
        std::printf("skipped: needs a network namespace of its own (%s; run as root)\n", problem.c_str());
        return twltest::kSkipExitCode;
    }
    QApplication app(argc, argv);
    const bool shortRun = app.arguments().contains(QStringLiteral("--short"));
    const int preload = shortRun ? 5000 : 100000;
    const int alarms = shortRun ? 2000 : 50000;
    const int perSender = alarms / kSenders;

    QTemporaryDir dir;
    qputenv("KORVEL_MACHINE_SETTINGS", dir.filePath(QStringLiteral("machine.ini")).toLocal8Bit());
    const QString logDir = dir.filePath(QStringLiteral("log"));
    QDir().mkpath(logDir);
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    WriteRegInteger(AkSettingsKey(), QStringLiteral("Port"), port);
    WriteRegString(AkSettingsKey(), QStringLiteral("LogPath"), logDir);
    const int sortAt = int(app.arguments().indexOf(QStringLiteral("--sort-col")));
    std::vector<int> columns { 0, 1, 2, 3, 4, 5 };
    if (sortAt > 0 && sortAt + 1 < app.arguments().size())
        columns = { std::clamp(app.arguments()[sortAt + 1].toInt(), 0, kEventColumnCount - 1) };
    const bool stormOnly = app.arguments().contains(QStringLiteral("--storm-only"));
    const int filterAt = int(app.arguments().indexOf(QStringLiteral("--filter")));
    TEventFilter filter;
    if (filterAt > 0 && filterAt + 1 < app.arguments().size())
        filter.text = app.arguments()[filterAt + 1];

    const QString today = LogFilePath(logDir, QDate::currentDate());
    {
        QFile f(today);
        f.open(QIODevice::WriteOnly);
        for (int i = 0; i < preload; ++i) {
            auto rec = DecodeAlarm(Message(i % kSenders, i));
            rec->cells[0] = FormatRowNumber(i + 1);
            f.write(CommaText(rec->cells) + "\r\n");
        }
    }

    if (stormOnly)
        std::printf("Alarm reception, the storm only: %d senders on loopback, table preloaded with %d rows%s\n",
            kSenders, preload, shortRun ? " (short run)" : "");
    else
        std::printf("Alarm reception: %d senders on loopback, %d alarms, table preloaded with %d rows%s%s\n", kSenders,
            perSender * kSenders, preload, shortRun ? " (short run)" : "",
            filter.Active() ? qPrintable(QStringLiteral(", filter \"%1\"").arg(filter.text)) : "");

    QFile::copy(today, dir.filePath(QStringLiteral("preload.log")));
    std::atomic<int> failures = 0;
    struct TRun {
        qint64 startupMs = 0, ms = 0;
        int rows = 0, lines = 0;
        qint64 forwarded = 0, dropped = 0;
        int conditionMessages = 0; // forwarded changes of the board
        int conditions = 0, unacknowledged = 0; // on the board at the end
        double cpuMs = 0; // the window thread's processor time while the alarms came
    };
    const QString journal = QDir(logDir).filePath(QLatin1String(kBoardJournalName));
    // One window, the same preloaded day, the same senders, an empty board.
    auto runWindow = [&](int sortCol, bool forward, bool storm = false, bool board = true, int stormPerSender = 0) {
        WriteRegInteger(AkSettingsKey(), QStringLiteral("SortCol"), sortCol);
        QFile::remove(today);
        QFile::copy(dir.filePath(QStringLiteral("preload.log")), today);
        QFile::remove(journal);
        TRun run;
        QElapsedTimer startup;
        startup.start();
        TfmMain window(dir.filePath(QStringLiteral("prog/")));
        window.show();
        run.startupMs = startup.elapsed();
        TSyslogForwarder* forwarder = window.ControlRoom()->Forwarder();
        TConditionBoard* conditions = window.ControlRoom()->Board();
        conditions->SetTracking(board);
        QObject::connect(conditions, &TConditionBoard::Changed,
            [&run](TConditionEvent event) { run.conditionMessages += ConditionForwarded(event) ? 1 : 0; });
        if (filter.Active())
            window.ControlRoom()->Filter()->SetFilter(filter);
        if (forward)
            RunUntil([&] { return forwarder->State() == TSyslogForwarder::TState::Connected; });
        TEventTableModel& table = *window.EventModel();
        const int rowsBefore = table.rowCount();
        rusage before {};
        ::getrusage(RUSAGE_THREAD, &before);
        const int count = storm ? stormPerSender : perSender;
        auto senders = StartSenders(port, count, failures, storm);
        const int want = rowsBefore + count * kSenders;
        run.ms = RunUntil([&] { return table.rowCount() >= want; });
        rusage after {};
        ::getrusage(RUSAGE_THREAD, &after);
        const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
        run.cpuMs = ms(after.ru_utime) - ms(before.ru_utime) + ms(after.ru_stime) - ms(before.ru_stime);
        for (auto& t : senders)
            t.join();
        run.rows = table.rowCount() - rowsBefore;
        run.lines = LineCount(today) - preload;
        if (forward) {
            RunUntil([&] { return forwarder->QueuedCount() == 0 && forwarder->PendingBytes() == 0; });
            run.forwarded = forwarder->SentCount();
            run.dropped = forwarder->DroppedCount();
        }
        run.conditions = conditions->Table().Count();
        run.unacknowledged = conditions->UnacknowledgedCount();
        return run;
    };
    // The floor, on the same machine in the same run.
    int minimalRun = 0;
    auto runMinimal = [&] {
        const QString minimalLog = dir.filePath(QStringLiteral("minimal%1.log").arg(++minimalRun));
        TMinimalReceiver minimal(minimalLog);
        auto senders = StartSenders(minimal.Port(), perSender, failures);
        TRun run;
        run.ms = RunUntil([&] { return minimal.count >= perSender * kSenders; });
        for (auto& t : senders)
            t.join();
        run.rows = minimal.count;
        run.lines = LineCount(minimalLog);
        return run;
    };
    auto rate = [](const TRun& r) { return r.lines * 1000.0 / double(std::max<qint64>(r.ms, 1)); };

    const int sent = perSender * kSenders;
    bool complete = true;
    double lowest = 1e9;
    int lowestColumn = -1;
    for (const int column : stormOnly ? std::vector<int>() : columns) {
        const TRun window = runWindow(column, false);
        const TRun minimal = runMinimal();
        if (column == columns.front())
            std::printf("  window start-up with %d rows:  %lld ms\n", preload, (long long)window.startupMs);
        const double windowRate = window.rows * 1000.0 / double(std::max<qint64>(window.ms, 1));
        const double ratio = windowRate / std::max(rate(minimal), 1.0);
        std::printf("  sort column %d %-18s window %8.0f alarms/s  minimal receiver %8.0f alarms/s  ratio %.2f "
                    "(aim: at least 0.5)   (rows added %d, log lines %d, minimal's lines %d, sent %d)\n",
            column, qPrintable(QStringLiteral("(%1):").arg(kColumnNames[column])), windowRate, rate(minimal), ratio,
            window.rows, window.lines, minimal.lines, sent);
        complete = complete && window.rows == sent && window.lines == sent && minimal.lines == sent;
        if (ratio < lowest) {
            lowest = ratio;
            lowestColumn = column;
        }
    }
    if (!stormOnly)
        std::printf("  lowest ratio window / minimal: %.2f (column %d)\n", lowest, lowestColumn);

    // The same with every alarm forwarded to a real collector over TCP.
    if (stormOnly) {
    } else if (TRsyslogCollector::Available()) {
        TRsyslogCollector collector;
        if (collector.Start()) {
            TForwardingSettings fs;
            fs.Host = QStringLiteral("127.0.0.1");
            fs.Port = TRsyslogCollector::kTcpPort;
            StoreForwardingSettings(fs);
            const TRun on = runWindow(0, true);
            StoreForwardingSettings(TForwardingSettings());
            const TRun off = runWindow(0, false);
            RunUntil([&] { return collector.LineCount() >= on.forwarded; });
            const int collected = collector.LineCount();
            collector.Stop();
            const double onRate = on.rows * 1000.0 / double(std::max<qint64>(on.ms, 1));
            const double offRate = off.rows * 1000.0 / double(std::max<qint64>(off.ms, 1));
            std::printf("  forwarding on (TCP to rsyslogd): %8d alarms in %6lld ms = %9.0f alarms/s  (log lines %d; "
                        "forwarded %lld with %d changes of the board, dropped %lld, collector received %d)\n",
                on.rows, (long long)on.ms, onRate, on.lines, (long long)on.forwarded, on.conditionMessages,
                (long long)on.dropped, collected);
            std::printf(
                "  ratio forwarding on / off: %.2f (off: %.0f alarms/s)\n", onRate / std::max(offRate, 1.0), offRate);
            complete = complete && on.rows == sent && on.lines == sent
                && on.forwarded + on.dropped == sent + on.conditionMessages && collected == on.forwarded
                && off.rows == sent;
        } else {
            std::printf("  forwarding on: skipped (rsyslogd did not start)\n");
        }
    } else {
        std::printf("  forwarding on: skipped (rsyslogd not installed)\n");
    }

    // The storm, with the board and without it, in turns: the machine's
    // load moves both alike. The best run of each counts, by the clock and
    // by the window thread's own processor time (which other programs on
    // the machine disturb less).
    const int stormPerSender = shortRun ? 200 : 500;
    const int stormSent = stormPerSender * kSenders;
    const int rounds = shortRun ? 1 : 5;
    double stormRate[2] = { 0, 0 }, cpuMs[2] = { 1e9, 1e9 };
    bool stormComplete = true;
    TRun lastWith;
    for (int round = 0; round < rounds; ++round) {
        for (const bool board : { false, true }) {
            const TRun run = runWindow(0, false, true, board, stormPerSender);
            stormRate[board] = std::max(stormRate[board], run.rows * 1000.0 / std::max<qint64>(run.ms, 1));
            cpuMs[board] = std::min(cpuMs[board], run.cpuMs);
            stormComplete = stormComplete && run.rows == stormSent && run.lines == stormSent;
            if (board)
                lastWith = run;
        }
    }
    // Every link went down and came back, five times: each a cleared
    // condition waiting for acknowledgement; the journal reads back whole
    // and gives the same board.
    const TBoardJournal::TReadResult read = TBoardJournal::Read(journal);
    TConditionTable replayed;
    for (const TJournalEntry& e : read.entries)
        replayed.Put(e.condition);
    const int links = kSenders * std::min(kStormPeers, stormPerSender / 4);
    const bool boardRight = lastWith.conditions == links && lastWith.unacknowledged == links && read.skipped == 0
        && read.error.isEmpty() && replayed.Count() == links && replayed.UnacknowledgedCount() == links;
    std::printf("  storm: %d senders x %d alarms, half of them Off-Line/On-Line pairs (%d links), best of %d\n",
        kSenders, stormPerSender, links, rounds);
    std::printf("    with the board:     %9.0f alarms/s, window thread %6.2f us per alarm  (conditions at the end %d, "
                "unacknowledged %d, in the journal %d)\n",
        stormRate[1], cpuMs[1] * 1000.0 / stormSent, lastWith.conditions, lastWith.unacknowledged, replayed.Count());
    std::printf("    without the board:  %9.0f alarms/s, window thread %6.2f us per alarm\n", stormRate[0],
        cpuMs[0] * 1000.0 / stormSent);
    std::printf("    ratio with / without: %.2f by the clock, %.2f by the window thread's time (aim: at least 0.90)\n",
        stormRate[1] / std::max(stormRate[0], 1.0), cpuMs[0] / std::max(cpuMs[1], 0.001));
    if (!boardRight)
        std::printf("    BOARD WRONG: %d conditions, %d unacknowledged, want %d; journal: %d line(s) skipped %s\n",
            lastWith.conditions, lastWith.unacknowledged, links, read.skipped, qPrintable(read.error));

    complete = complete && failures == 0 && stormComplete && boardRight;
    std::printf("  %s\n", complete ? "rows = log lines = alarms sent" : "ALARMS LOST");
    return complete ? 0 : 1;
}
