// The daily log in a folder that other users may write: whatever another
// user plants under today's name is neither followed nor written, a new
// file is group-writable, an existing one is appended to in place.
#include "logger/core/eventTableModel.h"
#include "logger/core/logFileAccess.h"
#include "logger/core/logFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using Fields = std::array<QByteArray, kEventColumnCount>;
const Fields kLine { "01", "Off-Line", "4/30/2007 8:5:3", "x $(id)", "192.168.19.7", "192.168.19.9" };
const QByteArray kVictim = "# the other user's file\n";

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestLogFileAccess : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString Path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

private slots:
    void init()
    {
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
        QFile victim(Path("victim"));
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write(kVictim);
    }

    // What may stand under today's name: the line is not written anywhere,
    // the reason says why, and the thing planted is unchanged.
    void plantedNames_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("reason");
        QTest::newRow("symbolic link to a file") << "link" << int(TLogFileReason::Link);
        QTest::newRow("symbolic link to nowhere") << "dangling" << int(TLogFileReason::Link);
        QTest::newRow("hard link") << "hard" << int(TLogFileReason::OtherNames);
        QTest::newRow("named pipe") << "fifo" << int(TLogFileReason::NotRegular);
        QTest::newRow("folder") << "dir" << int(TLogFileReason::NotRegular);
    }
    void plantedNames()
    {
        QFETCH(QString, kind);
        QFETCH(int, reason);
        const QString today = Path("akEvent_260314.log");
        const QByteArray name = QFile::encodeName(today);
        const QByteArray victim = QFile::encodeName(Path("victim"));
        if (kind == "link")
            QCOMPARE(::symlink(victim.constData(), name.constData()), 0);
        else if (kind == "dangling")
            QCOMPARE(::symlink(QFile::encodeName(Path("made-by-us")).constData(), name.constData()), 0);
        else if (kind == "hard")
            QCOMPARE(::link(victim.constData(), name.constData()), 0);
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(name.constData(), 0666), 0);
        else
            QVERIFY(QDir().mkdir(today));

        QVERIFY(!AppendLogLine(today, kLine));
        QCOMPARE(int(LogFileLastReason()), reason);
        QVERIFY(!LogFileLastReasonText().isEmpty());
        QCOMPARE(ReadAll(Path("victim")), kVictim);
        QVERIFY(!QFileInfo::exists(Path("made-by-us")));

        // The viewer does not follow a link either.
        TEventTableModel table;
        QString error;
        if (kind == "link") {
            QCOMPARE(LoadLogFile(today, table, &error), -1);
            QVERIFY2(error.contains(QStringLiteral("symbolic link")), qPrintable(error));
        }
    }

    // A new file: group-writable whatever the umask, so that another
    // operator's program appends to it; an existing file is appended to in
    // place (same inode), a missing one never replaced by a second create.
    void newAndExistingFiles()
    {
        const mode_t old = ::umask(022);
        const QString today = Path("akEvent_260314.log");
        const bool first = AppendLogLine(today, kLine);
        ::umask(old);
        QVERIFY(first);
        struct stat st { };
        QCOMPARE(::stat(QFile::encodeName(today).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(kLogFileMode));
        const ino_t inode = st.st_ino;
        QVERIFY(AppendLogLine(today, kLine));
        QCOMPARE(::stat(QFile::encodeName(today).constData(), &st), 0);
        QCOMPARE(st.st_ino, inode);
        QCOMPARE(ReadAll(today).count("\r\n"), 2);
        QCOMPARE(int(LogFileLastReason()), int(TLogFileReason::None));
    }

    // Any operator may write the shared folder, and a sparse file of any
    // size costs nothing: a day's file far larger than the program writes
    // is not loaded (it would take all memory, at start-up too) and says
    // so; alarms are still appended to it.
    void oversizedLog()
    {
        const QString today = Path("akEvent_260314.log");
        QVERIFY(AppendLogLine(today, kLine));
        QFile planted(today);
        QVERIFY(planted.resize(qint64(64) << 30));
        TEventTableModel table;
        QString error;
        QCOMPARE(LoadLogFile(today, table, &error), -1);
        QCOMPARE(int(LogFileLastReason()), int(TLogFileReason::TooLarge));
        QVERIFY2(error.contains(QStringLiteral("larger than")), qPrintable(error));
        QCOMPARE(table.rowCount(), 1);
        QVERIFY(AppendLogLine(today, kLine));
    }

    // A log that grows past the bound while it is read piece by piece (it
    // was smaller when opened) is not taken either.
    void grownWhileRead()
    {
        const QString today = Path("akEvent_260314.log");
        QVERIFY(AppendLogLine(today, kLine));
        const int fd = OpenLogForReading(today);
        QVERIFY(fd >= 0);
        char piece[16];
        qint64 read = kMaxLogFileSize - 8; // as if that much had come before
        QCOMPARE(ReadLogPiece(fd, piece, 8, read), qsizetype(8));
        QCOMPARE(int(LogFileLastReason()), int(TLogFileReason::None));
        QCOMPARE(ReadLogPiece(fd, piece, 8, read), qsizetype(-1));
        QCOMPARE(int(LogFileLastReason()), int(TLogFileReason::TooLarge));
        ::close(fd);
    }

    // A log folder named by a settings file that others may change is used
    // only when each of them may write it too (owners and groups by number:
    // they need not exist).
    void sharedSettingsNameOnlyFoldersTheyMayWrite_data()
    {
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("fileUid");
        QTest::addColumn<int>("fileGid");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("folderUid");
        QTest::addColumn<int>("folderGid");
        QTest::addColumn<bool>("missing"); // the folder is to be made in one of these rights
        QTest::addColumn<bool>("refused");
        constexpr int kG = 4242, kH = 4243, kU = 4244;
        QTest::newRow("file only root may change") << 0644 << 0 << 0 << 0700 << 0 << 0 << false << false;
        QTest::newRow("group file, private folder") << 0664 << 0 << kG << 0755 << 0 << 0 << false << true;
        QTest::newRow("group file, group's folder") << 0664 << 0 << kG << 03775 << 0 << kG << false << false;
        QTest::newRow("group file, another group's") << 0664 << 0 << kG << 0775 << 0 << kH << false << true;
        QTest::newRow("everyone's file, group's folder") << 0666 << 0 << kG << 02775 << 0 << kG << false << true;
        QTest::newRow("everyone's file, everyone's folder") << 0666 << 0 << kG << 01777 << 0 << 0 << false << false;
        QTest::newRow("another's file, their folder") << 0644 << kU << 0 << 0755 << kU << 0 << false << false;
        QTest::newRow("another's file, private folder") << 0644 << kU << 0 << 0755 << 0 << 0 << false << true;
        QTest::newRow("to be made in a private folder") << 0664 << 0 << kG << 0700 << 0 << 0 << true << true;
        QTest::newRow("to be made in the group's") << 0664 << 0 << kG << 02775 << 0 << kG << true << false;
    }
    void sharedSettingsNameOnlyFoldersTheyMayWrite()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to give files other owners");
        QFETCH(int, fileMode);
        QFETCH(int, fileUid);
        QFETCH(int, fileGid);
        QFETCH(int, folderMode);
        QFETCH(int, folderUid);
        QFETCH(int, folderGid);
        QFETCH(bool, missing);
        QFETCH(bool, refused);
        const QByteArray ini = QFile::encodeName(Path("machine.ini"));
        const QByteArray folder = QFile::encodeName(Path("logs"));
        QVERIFY(QFile(Path("machine.ini")).open(QIODevice::WriteOnly));
        QCOMPARE(::chown(ini.constData(), uid_t(fileUid), gid_t(fileGid)), 0);
        QCOMPARE(::chmod(ini.constData(), mode_t(fileMode)), 0);
        QCOMPARE(::mkdir(folder.constData(), 0), 0);
        QCOMPARE(::chown(folder.constData(), uid_t(folderUid), gid_t(folderGid)), 0);
        QCOMPARE(::chmod(folder.constData(), mode_t(folderMode)), 0);
        const QString named = missing ? Path("logs/new") : Path("logs");
        const QString why = SharedLogFolderRefusal(named, Path("machine.ini"));
        QVERIFY2(why.isEmpty() != refused, qPrintable(why));
    }

    // Deleting: a link is removed itself, never what it names; a folder
    // can't be, and says so; a missing file is no failure.
    void deleting()
    {
        const QString today = Path("akEvent_260314.log");
        QVERIFY(DeleteLogFile(today));
        QCOMPARE(::symlink(QFile::encodeName(Path("victim")).constData(), QFile::encodeName(today).constData()), 0);
        QVERIFY(DeleteLogFile(today));
        QCOMPARE(ReadAll(Path("victim")), kVictim);
        QVERIFY(QDir().mkdir(today));
        QVERIFY(!DeleteLogFile(today));
        QCOMPARE(int(LogFileLastReason()), int(TLogFileReason::DeleteFailed));
        QCOMPARE(LogFileLastErrno(), EISDIR);
    }
};

QTEST_GUILESS_MAIN(TestLogFileAccess)
#include "tst_logFileAccess.moc"
