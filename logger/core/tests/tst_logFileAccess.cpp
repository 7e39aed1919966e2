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
