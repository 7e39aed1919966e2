// A peer that opens connections without end (an open network, a broken or
// hostile device) must not lock the other servers out: at most a number of
// connections per peer address and in all, the hog losing its own oldest
// idle ones. The window names the peer; the program, under a low file
// limit, logs another server's alarm within a second while a hog holds a
// thousand connections. In a network namespace of its own (127.0.0.2 is
// the hog, 127.0.0.1 the well-behaved server).
#include "common/settingsStore.h"
#include "lab/testsupport/qt/akTestData.h"
#include "lab/testsupport/qt/modalAnswerer.h"
#include "logger/core/akSettings.h"
#include "logger/core/connectionAcceptor.h"
#include "logger/core/eventTableModel.h"
#include "logger/core/logFormat.h"
#include "logger/frmMain.h"
#include "logger/tests/akTestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kHog = "127.0.0.2";
constexpr const char* kServer = "127.0.0.1";

// A blocking connection from the address from (bound first) to the port.
int ConnectFrom(const char* from, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local {};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval limit { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAlarm(int fd, const QByteArray& source)
{
    const QByteArray m = EncodeAlarmMessage(ExampleAlarm(2, source));
    return ::send(fd, m.constData(), size_t(m.size()), MSG_NOSIGNAL) == m.size();
}

// The program closed this connection (an end or a reset arrives).
bool ClosedByPeer(int fd, int waitMs)
{
    pollfd p { fd, POLLIN, 0 };
    if (::poll(&p, 1, waitMs) <= 0)
        return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

int OpenFiles(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestConnectionBounds : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    int m_port = 0;

    QString LogDir() const { return m_dir->filePath(QStringLiteral("logs")); }

private slots:
    void initTestCase()
    {
        AK_SKIP_WITHOUT_NETNS();
        // The hog below holds a thousand sockets of this process.
        rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < 2048)
            QSKIP("this process may not open 2048 files");
    }
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        qputenv("KORVEL_MACHINE_SETTINGS", m_dir->filePath(QStringLiteral("machine.ini")).toLocal8Bit());
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        m_port = probe.serverPort();
        probe.close();
        WriteRegInteger(AkSettingsKey(), QStringLiteral("Port"), m_port);
        WriteRegString(AkSettingsKey(), QStringLiteral("LogPath"), LogDir());
    }
    void cleanup() { m_dir.reset(); }

    // Per peer: the hog's oldest idle connections go, its newest works, and
    // the status bar names it. In all: the peer that holds the most pays,
    // never the server that holds few.
    void boundsInTheWindow()
    {
        WriteRegInteger(AkSettingsKey(), QStringLiteral("MaxConnectionsPerPeer"), 3);
        WriteRegInteger(AkSettingsKey(), QStringLiteral("MaxConnections"), 4);
        twltest::ModalAnswerer boxes;
        QDir().mkpath(m_dir->filePath(QStringLiteral("prog")));
        TfmMain window(m_dir->filePath(QStringLiteral("prog/")));
        window.show();
        QCOMPARE(window.Acceptor()->Bounds(), (TConnectionBounds { 3, 4 }));
        std::vector<int> fds;
        auto closeAll = qScopeGuard([&] {
            for (int fd : fds)
                ::close(fd);
        });
        const int server1 = ConnectFrom(kServer, m_port);
        QVERIFY(server1 >= 0);
        fds = { server1 };
        QTRY_COMPARE(window.Acceptor()->ConnectionsFrom(QHostAddress(QString::fromLatin1(kServer))), 1);
        std::vector<int> hog;
        for (int i = 0; i < 5; ++i) {
            hog.push_back(ConnectFrom(kHog, m_port));
            QVERIFY(hog.back() >= 0);
            fds.push_back(hog.back());
        }
        const QHostAddress hogAddress(QString::fromLatin1(kHog));
        // Three per peer: the hog's two oldest go, its three newest stay.
        QTRY_VERIFY(ClosedByPeer(hog[0], 0));
        QTRY_VERIFY(ClosedByPeer(hog[1], 0));
        QCOMPARE(window.Acceptor()->ConnectionsFrom(hogAddress), 3);
        QVERIFY(!ClosedByPeer(hog[2], 0) && !ClosedByPeer(hog[4], 0));
        QVERIFY(window.lbConnections->isVisible());
        QVERIFY2(
            window.lbConnections->text().contains(QString::fromLatin1(kHog)), qPrintable(window.lbConnections->text()));

        // One more from the server: past four in all, the hog that holds
        // the most pays, not the server.
        const int server2 = ConnectFrom(kServer, m_port);
        QVERIFY(server2 >= 0);
        fds.push_back(server2);
        QTRY_VERIFY(ClosedByPeer(hog[2], 0));
        QTRY_COMPARE(window.Acceptor()->ConnectionsFrom(QHostAddress(QString::fromLatin1(kServer))), 2);
        QCOMPARE(window.Acceptor()->ConnectionsFrom(hogAddress), 2);
        QVERIFY(!ClosedByPeer(server1, 0) && !ClosedByPeer(server2, 0));
        QVERIFY2(window.lbConnections->text().contains(QStringLiteral("Connection limit of 4")),
            qPrintable(window.lbConnections->text()));

        QVERIFY(SendAlarm(server1, "server first"));
        QVERIFY(SendAlarm(hog[4], "hog newest"));
        QTRY_COMPARE(window.EventModel()->rowCount(), 2);
        QVERIFY(boxes.texts.isEmpty());
    }

    // Many addresses with one connection each (a host that holds many
    // addresses, an IPv6 prefix): no peer holds more than another, so past
    // the bound in all the newcomer is refused. Otherwise the bound would
    // not hold at all, and the handles kept free of connections for log
    // files and the display would go too.
    void manyPeersWithOneEach()
    {
        WriteRegInteger(AkSettingsKey(), QStringLiteral("MaxConnectionsPerPeer"), 3);
        WriteRegInteger(AkSettingsKey(), QStringLiteral("MaxConnections"), 4);
        twltest::ModalAnswerer boxes;
        QDir().mkpath(m_dir->filePath(QStringLiteral("prog")));
        TfmMain window(m_dir->filePath(QStringLiteral("prog/")));
        window.show();
        std::vector<int> fds;
        auto closeAll = qScopeGuard([&] {
            for (int fd : fds)
                ::close(fd);
        });
        for (int i = 1; i <= 8; ++i) {
            const QByteArray from = "127.0.1." + QByteArray::number(i);
            fds.push_back(ConnectFrom(from.constData(), m_port));
            QVERIFY(fds.back() >= 0);
            if (i <= 4)
                QTRY_COMPARE(window.Acceptor()->ConnectionsFrom(QHostAddress(QString::fromLatin1(from))), 1);
            else
                QTRY_VERIFY(ClosedByPeer(fds.back(), 0));
        }
        QCOMPARE(window.Acceptor()->Connections(), 4);
        for (int i = 0; i < 4; ++i)
            QVERIFY(!ClosedByPeer(fds[size_t(i)], 0));
        QVERIFY2(window.lbConnections->text().contains(QStringLiteral("Connection limit of 4"))
                && window.lbConnections->text().contains(QStringLiteral("127.0.1.8 was refused")),
            qPrintable(window.lbConnections->text()));
        QVERIFY(SendAlarm(fds[0], "first server"));
        QTRY_COMPARE(window.EventModel()->rowCount(), 1);
        QVERIFY(boxes.texts.isEmpty());
    }

    // The program under a hard limit of 1024 files; a hog opens a thousand
    // connections (without the bound the program runs out of files and
    // new connections wait in the kernel). Another server's alarm is logged within a second, and the
    // hog's own newest connection still works.
    void hogUnderFileLimit()
    {
        const QString program = qEnvironmentVariable("TWL_BIN_DIR") + QStringLiteral("/Alarmkeeper");
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        const QString runtime = m_dir->filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess ak;
        ak.setProcessEnvironment(env);
        ak.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // As prlimit --nofile=1024:1024 would start it.
        ak.setChildProcessModifier([] {
            const rlimit low { 1024, 1024 };
            ::setrlimit(RLIMIT_NOFILE, &low);
        });
        ak.start(program, {});
        QVERIFY(ak.waitForStarted());
        auto stop = qScopeGuard([&] {
            ak.kill();
            ak.waitForFinished(5000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const int fd = ConnectFrom(kServer, m_port);
                ::close(fd);
                return fd >= 0;
            }(),
            30000);

        constexpr int kHogConnections = 1100; // more than the program's file limit
        std::vector<int> hog;
        hog.reserve(kHogConnections);
        auto closeHog = qScopeGuard([&] {
            for (int fd : hog)
                ::close(fd);
        });
        std::atomic<int> opened = 0;
        std::atomic<int> failed = 0;
        std::thread hogger([&] {
            for (int i = 0; i < kHogConnections; ++i) {
                const int fd = ConnectFrom(kHog, m_port);
                if (fd < 0) {
                    // Refused by a full queue: the program takes no more.
                    ++failed;
                    opened = kHogConnections;
                    return;
                }
                hog.push_back(fd);
                opened = i + 1;
            }
        });
        auto joinHog = qScopeGuard([&] { hogger.join(); });
        QTRY_VERIFY_WITH_TIMEOUT(opened == kHogConnections, 60000);
        joinHog.dismiss();
        hogger.join();
        QCOMPARE(failed.load(), 0);

        // The server's alarm, the hog holding what it could get.
        const QString today = LogFilePath(LogDir(), QDate::currentDate());
        const int server = ConnectFrom(kServer, m_port);
        QVERIFY(server >= 0);
        auto closeServer = qScopeGuard([&] { ::close(server); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(SendAlarm(server, "well behaved"));
        QTRY_VERIFY_WITH_TIMEOUT(ReadAll(today).contains(",\"well behaved\","), 10000);
        const qint64 latencyMs = clock.elapsed();
        QVERIFY2(latencyMs <= 1000, qPrintable(QStringLiteral("logged after %1 ms").arg(latencyMs)));

        // The program holds at most its bound of the hog's connections.
        QVERIFY2(OpenFiles(ak.processId()) < 1024 - 64,
            qPrintable(QStringLiteral("%1 files open").arg(OpenFiles(ak.processId()))));
        QVERIFY(SendAlarm(hog.back(), "hog newest"));
        QTRY_VERIFY_WITH_TIMEOUT(ReadAll(today).contains(",\"hog newest\","), 10000);
        QCOMPARE(ak.state(), QProcess::Running);
        qInfo("alarm logged %lld ms after it was sent, beside %d hog connections", latencyMs, kHogConnections);
    }
};

AK_NETNS_QTEST_MAIN(TestConnectionBounds)
#include "tst_connectionBounds.moc"
