// Alarmkeeper on a control-room machine shared by two operators of the group
// twinlane (real users, a real sticky log folder root:twinlane 3775): what
// one of them plants in the folder never makes the other's program write
// elsewhere, neither can remove or rename the other's log, and both append to
// one file of the day. The process acts as each operator in turn (effective
// user and groups), the windows are real and take their alarms over TCP.
// Also: a settings file that is too large or holds values out of range.
#include "common/settingsStore.h"
#include "lab/testsupport/qt/akTestData.h"
#include "lab/testsupport/qt/modalAnswerer.h"
#include "logger/core/akSettings.h"
#include "logger/core/eventTableModel.h"
#include "logger/core/logFormat.h"
#include "logger/frmMain.h"
#include "logger/tests/akTestMain.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kGroup = "twinlane";
constexpr const char* kFirst = "twl-op-test";
constexpr const char* kSecond = "twl-op-test2";

struct TOperator {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The group and an operator in it, as scripts/setup-operator.sh leaves them.
// The account files take one writer at a time: a refused step is retried.
bool MakeOperator(const char* name, TOperator* op)
{
    const QString steps = QStringLiteral(
        "for i in 1 2 3 4 5 6 7 8 9 10; do "
        "{ getent group %1 >/dev/null || groupadd --system %1; } 2>/dev/null; "
        "{ id %2 >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin %2; } 2>/dev/null; "
        "id -nG %2 2>/dev/null | grep -qw %1 || usermod -a -G %1 %2 2>/dev/null; "
        "id -nG %2 2>/dev/null | grep -qw %1 && exit 0; sleep 1; done; exit 1")
                              .arg(QString::fromLatin1(kGroup), QString::fromLatin1(name));
    if (std::system(steps.toLocal8Bit().constData()) != 0)
        return false;
    const passwd* pw = ::getpwnam(name);
    if (!pw)
        return false;
    *op = { pw->pw_uid, pw->pw_gid };
    return true;
}

gid_t GroupId()
{
    const group* g = ::getgrnam(kGroup);
    return g ? g->gr_gid : gid_t(-1);
}

// While it lives, the process acts (files, sockets) as the operator, with
// the group twinlane, as a login would make it.
class TActAs {
public:
    explicit TActAs(const TOperator& op)
    {
        const gid_t groups[] = { op.gid, GroupId() };
        m_ok = ::setgroups(2, groups) == 0 && ::setegid(op.gid) == 0 && ::seteuid(op.uid) == 0;
    }
    ~TActAs()
    {
        if (::seteuid(0) != 0 || ::setegid(0) != 0 || ::setgroups(0, nullptr) != 0)
            std::abort(); // the rest of the run must not stay an operator
    }
    bool Ok() const { return m_ok; }

private:
    bool m_ok = false;
};

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestSharedMachine : public QObject {
    Q_OBJECT

    QString m_base; // reachable by every user
    TOperator m_first;
    TOperator m_second;
    int m_port = 0;
    QDateTime m_now { QDate(2026, 3, 14), QTime(12, 0, 0) };

    QString LogDir() const { return m_base + QStringLiteral("/alarmkeeper"); }
    QString TodayLog() const { return LogFilePath(LogDir(), m_now.date()); }

    std::unique_ptr<TfmMain> Open()
    {
        auto window = std::make_unique<TfmMain>(m_base + QStringLiteral("/prog/"), [this] { return m_now; });
        window->show();
        return window;
    }

    // One alarm from the network; waits until the window shows it.
    void SendAlarm(TfmMain& window, const QByteArray& source)
    {
        const int rows = window.EventModel()->RowEmpty(0) ? 0 : window.EventModel()->rowCount();
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        QVERIFY(s.waitForConnected(5000));
        s.write(EncodeAlarmMessage(ExampleAlarm(2, source)));
        QVERIFY(s.waitForBytesWritten(5000));
        QTRY_COMPARE_WITH_TIMEOUT(window.EventModel()->rowCount(), std::max(1, rows + 1), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!window.EventModel()->RowEmpty(0), 10000);
    }

private slots:
    void initTestCase()
    {
        AK_SKIP_WITHOUT_NETNS();
        if (::geteuid() != 0)
            QSKIP("needs root to make the operators");
        QVERIFY2(MakeOperator(kFirst, &m_first), "could not create the first operator");
        QVERIFY2(MakeOperator(kSecond, &m_second), "could not create the second operator");
        char base[] = "/tmp/twl-shared-XXXXXX";
        QVERIFY(::mkdtemp(base));
        m_base = QString::fromLatin1(base);
        QCOMPARE(::chmod(base, 0755), 0);
        // The folder as the package makes it.
        const QByteArray logs = QFile::encodeName(LogDir());
        QCOMPARE(::mkdir(logs.constData(), 0), 0);
        QCOMPARE(::chown(logs.constData(), 0, GroupId()), 0);
        QCOMPARE(::chmod(logs.constData(), 03775), 0);
        QVERIFY(QDir().mkpath(m_base + QStringLiteral("/prog")));
        const QString ini = m_base + QStringLiteral("/machine.ini");
        qputenv("KORVEL_MACHINE_SETTINGS", QFile::encodeName(ini));
        m_port = FreePort();
        WriteRegInteger(AkSettingsKey(), QStringLiteral("Port"), m_port);
        WriteRegString(AkSettingsKey(), QStringLiteral("LogPath"), LogDir());
        QCOMPARE(::chmod(QFile::encodeName(ini).constData(), 0644), 0);
    }
    void cleanupTestCase()
    {
        if (!m_base.isEmpty())
            QDir(m_base).removeRecursively();
    }

    // The second operator plants a link to the first's shell start-up file
    // under today's name; the first operator's Alarmkeeper gets an alarm
    // whose source name is a command. The file stays as it was, the alarm
    // is in the table, the status bar says why it was not written. Once the
    // link is gone, the file of the day is made by the first operator; the
    // second can neither delete nor rename it, and both append to it in turn.
    void twoOperators()
    {
        twltest::ModalAnswerer boxes;
        const QString home = m_base + QStringLiteral("/home-first");
        const QString bashrc = home + QStringLiteral("/.bashrc");
        const QByteArray original = "# first operator's shell start-up\n";
        QVERIFY(QDir().mkpath(home));
        {
            QFile f(bashrc);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(original);
        }
        QCOMPARE(::chown(QFile::encodeName(home).constData(), m_first.uid, m_first.gid), 0);
        QCOMPARE(::chown(QFile::encodeName(bashrc).constData(), m_first.uid, m_first.gid), 0);

        {
            TActAs second(m_second);
            QVERIFY(second.Ok());
            QCOMPARE(::symlink(QFile::encodeName(bashrc).constData(), QFile::encodeName(TodayLog()).constData()), 0);
        }
        {
            TActAs first(m_first);
            QVERIFY(first.Ok());
            std::unique_ptr<TfmMain> window = Open();
            // Today's log can't be loaded at start: said, and reception goes on.
            QCOMPARE(boxes.texts.size(), 1);
            QVERIFY2(boxes.texts[0].contains(QStringLiteral("symbolic link")), qPrintable(boxes.texts[0]));
            boxes.texts.clear();
            SendAlarm(*window, "x $(id)");
            QCOMPARE(window->EventModel()->CellText(0, 3), QByteArray("x $(id)"));
            QCOMPARE(ReadAll(bashrc), original);
            QVERIFY(window->lbLogWrite->isVisible());
            QVERIFY2(window->lbLogWrite->text().contains(TodayLog())
                    && window->lbLogWrite->text().contains(QStringLiteral("symbolic link")),
                qPrintable(window->lbLogWrite->text()));
        }
        {
            // Its own owner takes the link away (the folder is sticky: the
            // first operator could not); the next alarm makes the file.
            TActAs second(m_second);
            QCOMPARE(::unlink(QFile::encodeName(TodayLog()).constData()), 0);
        }
        {
            TActAs first(m_first);
            std::unique_ptr<TfmMain> window = Open();
            SendAlarm(*window, "Peer A");
            QVERIFY(!window->lbLogWrite->isVisible());
        }
        QCOMPARE(ReadAll(bashrc), original);
        struct stat st { };
        QCOMPARE(::lstat(QFile::encodeName(TodayLog()).constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_uid, m_first.uid);
        QCOMPARE(st.st_gid, GroupId());
        QCOMPARE(st.st_mode & 0777, mode_t(0664));

        {
            TActAs second(m_second);
            QCOMPARE(::unlink(QFile::encodeName(TodayLog()).constData()), -1);
            QCOMPARE(errno, EPERM);
            const QString elsewhere = LogDir() + QStringLiteral("/moved.log");
            QCOMPARE(::rename(QFile::encodeName(TodayLog()).constData(), QFile::encodeName(elsewhere).constData()), -1);
            QCOMPARE(errno, EPERM);

            // The second operator's Alarmkeeper shows the first's alarm,
            // appends its own to the same file, and Log > Clear says that it
            // can't delete it.
            std::unique_ptr<TfmMain> window = Open();
            QCOMPARE(window->EventModel()->rowCount(), 1);
            SendAlarm(*window, "Peer B");
            QCOMPARE(window->EventModel()->rowCount(), 2);
            QVERIFY(!window->lbLogWrite->isVisible());
            boxes.answers = { QMessageBox::Yes };
            window->muClear->trigger();
            QCOMPARE(boxes.texts.size(), 2);
            QCOMPARE(boxes.texts[0], QStringLiteral("Clear log file, Are you sure?"));
            QVERIFY2(boxes.texts[1].startsWith(QStringLiteral("Cannot delete file \"%1\".").arg(TodayLog())),
                qPrintable(boxes.texts[1]));
            QCOMPARE(window->EventModel()->rowCount(), 1);
        }
        {
            TActAs first(m_first);
            std::unique_ptr<TfmMain> window = Open();
            QCOMPARE(window->EventModel()->rowCount(), 2);
            SendAlarm(*window, "Peer C");
        }
        const QByteArray log = ReadAll(TodayLog());
        QCOMPARE(log.count("\r\n"), 3);
        QVERIFY(log.contains(",\"Peer A\",") && log.contains(",\"Peer B\",") && log.contains(",\"Peer C\","));
    }

    // A settings file of 10 MB, and one with values out of range: the
    // window starts with the defaults and says why in its status bar.
    void hostileSettings()
    {
        twltest::ModalAnswerer boxes;
        const QString ini = m_base + QStringLiteral("/machine.ini");
        const QByteArray good = ReadAll(ini);
        auto restore = qScopeGuard([&] {
            QFile f(ini);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                f.write(good);
        });
        {
            QFile f(ini);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QByteArray big = good + "\n; padding\n";
            big += QByteArray(10 * 1024 * 1024, '#');
            f.write(big);
        }
        {
            std::unique_ptr<TfmMain> window = Open();
            QVERIFY(window->lbSettings->isVisible());
            QVERIFY2(window->lbSettings->text().contains(QStringLiteral("larger than 64 KiB")),
                qPrintable(window->lbSettings->text()));
            QCOMPARE(window->CurrentSettings().Port, kDefaultPort);
        }
        {
            QFile f(ini);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(good + "Color_2=16777216\nSortCol=9\nMaxConnectionsPerPeer=0\nSyslogPort=70000\nNotifyTypes=99\n");
        }
        std::unique_ptr<TfmMain> window = Open();
        const QString text = window->lbSettings->text();
        for (const char* name :
            { "Color_2=16777216", "SortCol=9", "MaxConnectionsPerPeer=0", "SyslogPort=70000", "NotifyTypes=99" })
            QVERIFY2(text.contains(QString::fromLatin1(name)), qPrintable(text));
        const TAkSettings s = window->CurrentSettings();
        QCOMPARE(s.Port, m_port);
        QCOMPARE(s.Colors[2], kDefaultEventColors[2]);
        QCOMPARE(s.SortCol, 0);
        QVERIFY(boxes.texts.isEmpty());
    }

    // The settings file as installed is the group's to write, and names the
    // log folder: one operator names a folder only the other may write (a
    // shell's start-up folder that sources every file in it). The other's
    // Alarmkeeper neither creates nor writes it, keeps the alarm in the
    // table and says why; the installed folder, which the group may write,
    // is still used.
    void logFolderNamedByAnotherOperator()
    {
        twltest::ModalAnswerer boxes;
        const QString ini = m_base + QStringLiteral("/machine.ini");
        const QByteArray iniName = QFile::encodeName(ini);
        const QByteArray good = ReadAll(ini);
        auto restore = qScopeGuard([&] {
            QFile f(ini);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                f.write(good);
            f.close();
            (void)::chown(iniName.constData(), 0, 0);
            (void)::chmod(iniName.constData(), 0644);
        });
        QCOMPARE(::chown(iniName.constData(), 0, GroupId()), 0);
        QCOMPARE(::chmod(iniName.constData(), 0664), 0);
        const QString home = m_base + QStringLiteral("/home-second");
        const QString startup = home + QStringLiteral("/.bashrc.d");
        QVERIFY(QDir().mkpath(home));
        QCOMPARE(::chown(QFile::encodeName(home).constData(), m_second.uid, m_second.gid), 0);
        {
            TActAs first(m_first);
            QVERIFY(first.Ok());
            WriteRegString(AkSettingsKey(), QStringLiteral("LogPath"), startup);
            QCOMPARE(ReadRegString(AkSettingsKey(), QStringLiteral("LogPath"), QString()), startup);
        }
        {
            TActAs second(m_second);
            QVERIFY(second.Ok());
            std::unique_ptr<TfmMain> window = Open();
            SendAlarm(*window, "x $(id)");
            QCOMPARE(window->EventModel()->CellText(0, 3), QByteArray("x $(id)"));
            QVERIFY(!QFileInfo::exists(startup));
            QVERIFY(window->lbLogWrite->isVisible());
            QVERIFY2(window->lbLogWrite->text().contains(QStringLiteral("other users")),
                qPrintable(window->lbLogWrite->text()));
        }
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(QLatin1Char('\n'))));
        {
            TActAs first(m_first);
            WriteRegString(AkSettingsKey(), QStringLiteral("LogPath"), LogDir());
        }
        {
            TActAs second(m_second);
            std::unique_ptr<TfmMain> window = Open();
            SendAlarm(*window, "Peer D");
            QVERIFY(!window->lbLogWrite->isVisible());
        }
        QVERIFY(ReadAll(TodayLog()).contains(",\"Peer D\","));
    }
};

AK_NETNS_QTEST_MAIN(TestSharedMachine)
#include "tst_sharedMachine.moc"
