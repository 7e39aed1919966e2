/*
 * Tests the logger's main window end to end by feeding it alarm messages over real loopback TCP
 * connections and comparing its event table, its daily log file, its stored settings and the boxes
 * it raises. Before each test, init builds a fresh temporary program directory, resets the global
 * event colours, writes test settings with a free port and fixes the clock; cleanup tears these
 * down in reverse order. Open builds the window with a clock that reads m_now, attaches a
 * QAbstractItemModelTester to its model and shows it. Send writes bytes and then a "sentinel" Cold
 * Start on the same connection, and waits for the sentinel's row, so that later checks see all
 * earlier bytes handled. The private helpers inspect kernel and Qt socket queues to tell when the
 * window has read or is holding bytes, and a ModalAnswerer answers every box and dialog, recording
 * their texts, captions and classes.
 */
#include "common/settingsStore.h"
#include "lab/testsupport/qt/akTestData.h"
#include "lab/testsupport/qt/modalAnswerer.h"
#include "logger/colorPicker.h"
#include "logger/core/akSettings.h"
#include "logger/core/connectionAcceptor.h"
#include "logger/core/eventTableModel.h"
#include "logger/core/logFormat.h"
#include "logger/core/sortGrid.h"
#include "logger/frmLogDate.h"
#include "logger/frmMain.h"
#include "logger/frmSetting.h"
#include "logger/frmViewLog.h"
#include "logger/tests/akTestMain.h"
#include "logger/tests/akTestSettings.h"

#include <QAbstractItemModelTester>
#include <QCalendarWidget>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Encodes the example alarm with the given event code and source name; the default name matches
// the one in kExampleLine.
QByteArray Wire(uint8_t code, const QByteArray& name = "Peer A")
{
    return EncodeAlarmMessage(ExampleAlarm(code, name));
}

// A port nobody listens on right now.
int FreePort()
{
    // Listening on port 0 lets the system choose an unused port; the probe closes when it goes out
    // of scope, so the port is free again when returned.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Returns an empty array when the file cannot be opened, so an absent log compares equal to an
// empty expected log.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Joins every column's cell text with ';' so a whole row compares as one string, such as
// "01;Off-Line;…".
QByteArray Row(const TEventTableModel& t, int r)
{
    QByteArrayList cells;
    for (int c = 0; c < kEventColumnCount; ++c)
        cells.append(t.CellText(r, c));
    return cells.join(';');
}

// A plain blocking connection to the window, outside Qt.
int RawConnect(int fd, int port)
{
    // Zero-filled, then family, port and loopback address are set in network byte order; the
    // result is ::connect's own, 0 or -1 with errno set.
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Closes with a reset instead of an orderly end.
void Reset(int fd)
{
    // Lingering switched on with a zero timeout makes close discard unsent data and send a reset
    // instead of an orderly end.
    const linger abort { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

// The exact log line that Wire(2) leaves as the day's first row: number 01, fields holding a space
// in double quotes, CR LF at the end.
const QByteArray kExampleLine = "01,Off-Line,\"4/30/2007 8:5:3\",\"Peer A\",192.168.19.7,192.168.19.9\r\n";

} // namespace

// Each member below is rebuilt for every test in init and Open and released in cleanup.
class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Answers modal boxes from its answers queue and hands dialogs to its dialogs callbacks,
    // recording texts, captions and dialog classes for the checks.
    std::unique_ptr<twltest::ModalAnswerer> m_boxes;
    // The window under test; absent until Open is called.
    std::unique_ptr<TfmMain> m_window;
    // Watches the window's model, so it is released before the window in cleanup.
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    // The time the window sees through Open's lambda; tests move it to change the day and so the
    // log file in use.
    QDateTime m_now;
    // The port written into the test settings, where the window listens.
    int m_port = 0;

    // The trailing slash lets tests write ProgramDir() + "log" for the default log folder.
    QString ProgramDir() const { return m_dir->filePath(QStringLiteral("prog/")); }
    QString LogDir() const { return m_dir->filePath(QStringLiteral("logs")); }
    // Follows m_now, so it names a different file once a test moves the clock to another day.
    QString TodayLog() const { return LogFilePath(LogDir(), m_now.date()); }
    // Only valid after Open, since it dereferences the window's model.
    TEventTableModel& Table() const { return *m_window->EventModel(); }

    void Open()
    {
        // The lambda captures this, so every time query reads m_now as it stands then, not as it
        // was at construction.
        m_window = std::make_unique<TfmMain>(ProgramDir(), [this] { return m_now; });
        // Attached straight after construction so every later change to the model is checked; a
        // broken model rule fails the running test.
        m_tester = std::make_unique<QAbstractItemModelTester>(
            m_window->EventModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_window->show();
    }

    // Sends bytes on a fresh loopback connection, then a Cold Start from
    // "sentinel", and waits for this sentinel's row: whatever the bytes
    // before it did has been done by then.
    void Send(const QByteArrayList& writes, bool sentinel = true)
    {
        // Counted beforehand so the wait below targets exactly one more sentinel row, however many
        // earlier sends left.
        const int sentinels = Sentinels();
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        // A failing QVERIFY here returns from Send only; the failure is still recorded against the
        // running test.
        QVERIFY(s.waitForConnected(5000));
        qsizetype written = 0;
        for (const QByteArray& w : writes) {
            s.write(w);
            QVERIFY(s.waitForBytesWritten(5000));
            written += w.size();
            // Each piece of a split message must have reached the window on
            // its own before the next one goes.
            if (writes.size() > 1)
                QTRY_COMPARE_WITH_TIMEOUT(BytesWaiting(), written % kAlarmMessageSize, 10000);
        }
        if (sentinel) {
            // A Cold Start (code 0) named "sentinel", sent on the same connection, so the window
            // reads it only after everything written before it.
            s.write(Wire(0, "sentinel"));
            QVERIFY(s.waitForBytesWritten(5000));
            QTRY_COMPARE_WITH_TIMEOUT(Sentinels(), sentinels + 1, 10000);
        }
        // The socket is destroyed on return, so the window sees the connection close.
        s.disconnectFromHost();
    }

private slots:
    // The tests rely on running in a network namespace of their own, where fixed ports such as
    // 4040 are free.
    void initTestCase() { AK_SKIP_WITHOUT_NETNS(); }
    void init()
    {
        // A new folder per test, so no log or settings file carries over between tests.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The program folder must exist before the window starts, because the default log folder
        // is made inside it.
        QVERIFY(QDir().mkpath(ProgramDir()));
        // EventTypeTable is global and some tests change its colours, so every code's colour is
        // reset to the default here.
        for (int code = 0; code < kEventTypeCount; ++code)
            EventTypeTable[size_t(code)].Color = kDefaultEventColors[size_t(code)];
        // Chosen before the settings are written, since UseTestSettings stores it as the listening
        // port.
        m_port = FreePort();
        UseTestSettings(*m_dir, m_port, LogDir());
        // A fixed clock keeps the day's log file name and the day-dependent checks predictable.
        m_now = QDateTime(QDate(2026, 3, 14), QTime(12, 0, 0));
        // Created before any window, so boxes raised while the window starts are answered and
        // recorded.
        m_boxes = std::make_unique<twltest::ModalAnswerer>();
    }
    void cleanup()
    {
        // Order matters: the model tester goes before the window whose model it watches, and the
        // folder goes last, after the window has stopped using its files.
        m_tester.reset();
        m_window.reset();
        m_boxes.reset();
        m_dir.reset();
    }

    void exampleAlarm()
    {
        // A new window shows one placeholder row before any alarm arrives.
        Open();
        QVERIFY(QFileInfo(LogDir()).isDir());
        QCOMPARE(Table().rowCount(), 1);
        // Sent without a sentinel so the table holds this alarm alone; the wait is on its cell
        // instead.
        Send({ Wire(2) }, false);
        QTRY_COMPARE_WITH_TIMEOUT(Table().CellText(0, 0), QByteArray("01"), 10000);
        QCOMPARE(Table().rowCount(), 1);
        QCOMPARE(Row(Table(), 0), QByteArray("01;Off-Line;4/30/2007 8:5:3;Peer A;192.168.19.7;192.168.19.9"));
        // The row's tag is the alarm's event code, here 2.
        QCOMPARE(Table().Tag(0), 2);
        QCOMPARE(ReadAll(TodayLog()), kExampleLine);
        // Receiving a good alarm raises no box.
        QVERIFY(m_boxes->texts.isEmpty());
    }

    // Each row: what one connection carries before the sentinel, and the log
    // lines it must leave (the sentinel's line follows them).
    void reception_data()
    {
        // Each row gives the pieces written on one connection and the log text they must leave,
        // empty when the message must be rejected.
        QTest::addColumn<QByteArrayList>("writes");
        QTest::addColumn<QByteArray>("log");
        const QByteArray good = Wire(2);
        QTest::newRow("warm start shows --")
            << QByteArrayList { Wire(1) }
            << QByteArray("01,\"Warm Start\",\"4/30/2007 8:5:3\",\"Peer A\",192.168.19.7,--\r\n");
        // Flipping the low bit of byte 20 makes the message fail the window's check, so nothing is
        // logged.
        QByteArray changed = good;
        changed[20] = char(changed[20] ^ 0x01);
        QTest::newRow("changed byte ignored") << QByteArrayList { changed } << QByteArray();
        // Messages whose marker is set to 0 or to 2 are rejected; the unchanged example message is
        // accepted.
        for (uint8_t marker : { 0, 2 }) {
            AlarmMessage m = ExampleAlarm(2);
            m.Marker = marker;
            QTest::addRow("marker %d ignored", marker) << QByteArrayList { EncodeAlarmMessage(m) } << QByteArray();
        }
        // Two messages in a single write must give two rows, numbered 01 and 02.
        QTest::newRow("back to back give two rows")
            << QByteArrayList { good + Wire(3, "B") }
            << kExampleLine + "02,On-Line,\"4/30/2007 8:5:3\",B,192.168.19.7,192.168.19.9\r\n";
        // The window must join the 20-byte piece and the rest into one message; Send checks that
        // the first piece is held before the second goes.
        QTest::newRow("split over two writes gives one row")
            << QByteArrayList { good.first(20), good.sliced(20) } << kExampleLine;
        // Pieces of 1, 56 and the remaining bytes, each delivered on its own before the next.
        QTest::newRow("split over three writes")
            << QByteArrayList { good.first(1), good.sliced(1, 56), good.sliced(57) } << kExampleLine;
        // A 39-character name is logged whole and, having no space, without quotes.
        const QByteArray n39(39, 'N');
        QTest::newRow("39-character name") << QByteArrayList { Wire(0, n39) }
                                           << "01,\"Cold Start\",\"4/30/2007 8:5:3\"," + n39 + ",192.168.19.7,--\r\n";
        // Only the name bytes before the first zero byte are shown, here "ab".
        QTest::newRow("bytes after the zero never shown")
            << QByteArrayList { Wire(0, QByteArray("ab\0hidden", 9)) }
            << QByteArray("01,\"Cold Start\",\"4/30/2007 8:5:3\",ab,192.168.19.7,--\r\n");
        // One alarm is always one line, whatever its name holds.
        QTest::newRow("CR LF in a name logged as blanks")
            << QByteArrayList { Wire(3, "x\r\n02,Forged") }
            << QByteArray("01,On-Line,\"4/30/2007 8:5:3\",\"x  02,Forged\",192.168.19.7,192.168.19.9\r\n");
        // Code 9 is still logged, under the event name "Event 9", with "--" as destination.
        QTest::newRow("unknown code kept with a generic name")
            << QByteArrayList { Wire(9) }
            << QByteArray("01,\"Event 9\",\"4/30/2007 8:5:3\",\"Peer A\",192.168.19.7,--\r\n");
        // One byte short of a whole message, so it waits on its connection and is dropped when the
        // connection closes.
        QTest::newRow("short message ignored") << QByteArrayList { good.first(57) } << QByteArray();
    }
    void reception()
    {
        QFETCH(QByteArrayList, writes);
        QFETCH(QByteArray, log);
        Open();
        // A rejected message discards the rest of its connection's bytes, so a sentinel sent
        // behind it would vanish too.
        if (log.isEmpty()) {
            // What fails a check takes the rest of its connection's bytes
            // with it: the sentinel goes on its own connection.
            Send(writes, false);
            Send({}, true);
        } else {
            Send(writes);
        }
        // Each CR LF ends one expected line, so this is the number of rows the writes must add.
        const int lines = int(log.count("\r\n"));
        // One extra row for the sentinel; it replaces the placeholder, which is not counted.
        QCOMPARE(Table().rowCount(), lines + 1);
        // The sentinel's number follows the expected lines: with two expected lines it is row 03.
        const QByteArray sentinelLine
            = FormatRowNumber(lines + 1) + ",\"Cold Start\",\"4/30/2007 8:5:3\",sentinel,192.168.19.7,--\r\n";
        QCOMPARE(ReadAll(TodayLog()), log + sentinelLine);
        // The rows are the log's lines, newest first.
        TEventTableModel fromFile;
        // LoadLogFile returns how many rows it read into the fresh model.
        QCOMPARE(LoadLogFile(TodayLog(), fromFile), lines + 1);
        // The table shows newest first and the file holds oldest first, so row r is matched with
        // the file's row counted from the end.
        for (int r = 0; r < Table().rowCount(); ++r)
            QCOMPARE(Row(Table(), r), Row(fromFile, fromFile.rowCount() - 1 - r));
    }

    // A stray byte ahead of a message puts the connection out of step: that
    // message fails its check and takes the connection's other bytes with
    // it; the next write is read afresh. Nothing is made up from the junk.
    void strayByteRecovers()
    {
        Open();
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        QVERIFY(s.waitForConnected(5000));
        // Waits until the window has accepted the connection, so the queue checks in put see its
        // socket.
        QTRY_COMPARE_WITH_TIMEOUT(m_window->Acceptor()->Connections(), 1, 10000);
        // Each write is followed by a wait until the window has read everything, so each check
        // sees that write fully handled.
        auto put = [&](const QByteArray& bytes) {
            s.write(bytes);
            QVERIFY(s.waitForBytesWritten(5000));
            QTRY_VERIFY_WITH_TIMEOUT(Drained(s), 10000);
        };
        // The single junk byte is held as the start of a message.
        put("\x01");
        QCOMPARE(BytesWaiting(), 1);
        // With the junk byte in front, the first whole message read is misaligned and fails its
        // check; every held byte goes with it, leaving nothing waiting and only the placeholder
        // row.
        put(Wire(2));
        QCOMPARE(BytesWaiting(), 0);
        QCOMPARE(Table().rowCount(), 1);
        QVERIFY(Table().RowEmpty(0));
        // This write starts a message at its first byte and is shown as a row of its own.
        put(Wire(3, "B"));
        QCOMPARE(Table().rowCount(), 1);
        QCOMPARE(Table().CellText(0, colSourceName), QByteArray("B"));
        // Rows B, C and D follow, and the log holds exactly these three lines, none from the
        // misaligned alarm.
        put(Wire(0, "C") + Wire(1, "D")); // and it stays in step
        QCOMPARE(Table().rowCount(), 3);
        QCOMPARE(ReadAll(TodayLog()).count("\r\n"), 3);
        QVERIFY(!ReadAll(TodayLog()).contains("Peer A"));
    }

    // A peer that resets in the middle of a message leaves nothing, and a
    // message half sent on another connection meanwhile still arrives whole.
    void resetMidMessage()
    {
        Open();
        QTcpSocket other;
        other.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        QVERIFY(other.waitForConnected(5000));
        // The other connection holds the first 30 bytes of its message while the reset happens.
        const QByteArray otherAlarm = Wire(3, "other");
        other.write(otherAlarm.first(30));
        QVERIFY(other.waitForBytesWritten(5000));
        QTRY_COMPARE_WITH_TIMEOUT(BytesWaiting(), 30, 10000);

        // A plain socket, because Reset needs its descriptor to set SO_LINGER before closing.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        QCOMPARE(RawConnect(fd, m_port), 0);
        const QByteArray half = Wire(2).first(40);
        QCOMPARE(::write(fd, half.constData(), size_t(half.size())), ssize_t(half.size()));
        // Both connections' held bytes together: 30 from the other connection and 40 from this
        // one.
        QTRY_COMPARE_WITH_TIMEOUT(BytesWaiting(), 70, 10000);
        Reset(fd);
        // After the reset only the other connection is counted; its 30 held bytes stay.
        QTRY_COMPARE_WITH_TIMEOUT(m_window->Acceptor()->Connections(), 1, 10000);

        other.write(otherAlarm.sliced(30));
        QVERIFY(other.waitForBytesWritten(5000));
        // Completing the other message gives its row, proof that its held bytes survived the
        // reset.
        QTRY_COMPARE_WITH_TIMEOUT(Table().CellText(0, colSourceName), QByteArray("other"), 10000);
        Send({});
        // Two rows: the other alarm and the sentinel; the reset peer's half message left no line.
        QCOMPARE(Table().rowCount(), 2);
        const QByteArray log = ReadAll(TodayLog());
        QCOMPARE(log.count("\r\n"), 2);
        QVERIFY(!log.contains("Peer A"));
    }

    // Every connected server holds a file handle: the soft limit is raised
    // to the hard one at start. (The limit reached: tst_program, with the
    // program in a process of its own.)
    void fileLimitRaised()
    {
        rlimit saved {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        // The scope guard restores the original limit even when a check below returns early.
        auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });
        rlimit lowered = saved;
        // A soft limit below the hard one, so a raise can be seen: with a hard limit of 4096 it
        // becomes 1024, with 500 it becomes 499.
        lowered.rlim_cur = std::min<rlim_t>(saved.rlim_max - 1, 1024);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &lowered) == 0);
        Open();
        rlimit raised {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &raised) == 0);
        // Opening the window must have set the soft limit to the hard one.
        QCOMPARE(raised.rlim_cur, raised.rlim_max);
    }

    // Accepted connections are kept alive by TCP, so dead peers go; a quiet
    // live one stays and is heard later.
    void keepAlive()
    {
        Open();
        QTcpSocket quiet;
        quiet.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        QVERIFY(quiet.waitForConnected(5000));
        QTRY_COMPARE_WITH_TIMEOUT(m_window->Acceptor()->Connections(), 1, 10000);
        // The window's side of the only connection, the one socket found under the listener.
        const int fd = int(m_window->Listener()->findChildren<QTcpSocket*>().first()->socketDescriptor());
        // Reads one int option from that socket; the value stays -1 if getsockopt fails, so the
        // comparison fails.
        auto option = [fd](int level, int name) {
            int value = -1;
            socklen_t size = sizeof value;
            ::getsockopt(fd, level, name, &value, &size);
            return value;
        };
        // Keep-alive is on, with idle time, probe interval and probe count equal to the acceptor's
        // constants.
        QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPIDLE), TConnectionAcceptor::kKeepAliveIdleS);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPINTVL), TConnectionAcceptor::kKeepAliveIntervalS);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPCNT), TConnectionAcceptor::kKeepAliveProbes);
        // Stays silent for 1.5 s before writing, and the alarm must still be received.
        QTest::qWait(1500);
        quiet.write(Wire(2));
        QVERIFY(quiet.waitForBytesWritten(5000));
        QTRY_COMPARE_WITH_TIMEOUT(Table().CellText(0, 0), QByteArray("01"), 10000);
    }

    void hundredRows()
    {
        Open();
        QByteArray burst;
        // 99 alarms cycling through codes 0 to 3 with distinct names; the sentinel makes the
        // hundredth row.
        for (int i = 0; i < 99; ++i)
            burst += Wire(uint8_t(i % 4), "p" + QByteArray::number(i));
        Send({ burst });
        QCOMPARE(Table().rowCount(), 100);
        // Numbers grow to three digits while the earliest keeps two, "01"; row 0 is the newest.
        QCOMPARE(Table().CellText(0, 0), QByteArray("100"));
        QCOMPARE(Table().CellText(1, 0), QByteArray("99"));
        QCOMPARE(Table().CellText(99, 0), QByteArray("01"));
        QCOMPARE(ReadAll(TodayLog()).count("\r\n"), 100);
    }

    void bytesLeftAtCloseAreDropped()
    {
        Open();
        // One whole message and 30 bytes of a second; the 30 bytes are still waiting when the
        // connection closes.
        Send({ Wire(2) + Wire(3).first(30) }, false);
        Send({});
        // Two rows, the whole alarm and the sentinel from the next connection; the cut-off message
        // left nothing.
        QCOMPARE(Table().rowCount(), 2);
        QCOMPARE(ReadAll(TodayLog()).count("\r\n"), 2);
    }

    void midnightRollover()
    {
        // One second before midnight, so the first alarm goes into that day's file.
        m_now = QDateTime(QDate(2007, 4, 30), QTime(23, 59, 59));
        Open();
        const QDate first = m_now.date();
        Send({ Wire(2) }, false);
        QTRY_COMPARE_WITH_TIMEOUT(Table().CellText(0, 0), QByteArray("01"), 10000);
        // The clock passes midnight before the sentinel, so its line goes into the next day's
        // file.
        m_now = QDateTime(QDate(2007, 5, 1), QTime(0, 0, 1));
        Send({});
        QCOMPARE(Table().rowCount(), 2);
        QCOMPARE(ReadAll(LogFilePath(LogDir(), first)), kExampleLine);
        // Numbering continues from the table, so the first line of the new day's file is 02.
        QVERIFY(ReadAll(LogFilePath(LogDir(), m_now.date())).startsWith("02,\"Cold Start\""));
        // The file name is a fixed prefix, the date as two-digit year, month and day, and ".log".
        QCOMPARE(QFileInfo(LogFilePath(LogDir(), first)).fileName(), QStringLiteral("akEvent_070430.log"));
    }

    void todaysLogLoadedAndSorted()
    {
        QVERIFY(QDir().mkpath(LogDir()));
        QFile f(TodayLog());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Rows numbered 07 to 09 and written before the window starts, so loading is what is
        // tested.
        f.write("07,Off-Line,a,x,1.1.1.1,2.2.2.2\r\n08,\"Alarm "
                "X\",b,y,1.1.1.1,2.2.2.2\r\n09,On-Line,c,z,1.1.1.1,3.3.3.3\r\n");
        f.close();
        Open();
        QCOMPARE(Table().rowCount(), 3);
        // Loaded rows are renumbered from 01 and shown newest first under the default sort.
        QCOMPARE(Row(Table(), 0), QByteArray("03;On-Line;c;z;1.1.1.1;3.3.3.3"));
        // An unknown type name loads with tag 0, and its destination shows as "--" as for a Cold
        // Start.
        QCOMPARE(Row(Table(), 1), QByteArray("02;Alarm X;b;y;1.1.1.1;--"));
        QCOMPARE(Table().Tag(1), 0);
        Send({});
        // The next alarm's number follows the loaded rows, and its line is added after them.
        QCOMPARE(Table().CellText(0, 0), QByteArray("04"));
        QCOMPARE(ReadAll(TodayLog()).count("\r\n"), 4);
    }

    void clear()
    {
        Open();
        Send({ Wire(2) + Wire(3) });
        QCOMPARE(Table().rowCount(), 3);
        QVERIFY(QFileInfo::exists(TodayLog()));

        // Answered No: rows and file stay.
        m_boxes->answers = { QMessageBox::No };
        m_window->muClear->trigger();
        QCOMPARE(m_boxes->texts, QStringList { QStringLiteral("Clear log file, Are you sure?") });
        QCOMPARE(Table().rowCount(), 3);

        TEventHeader* header = m_window->xgEvent->Header();
        // A column width set by the operator must survive clearing.
        header->resizeSection(3, 250); // the operator's width stays
        // Nothing is queued this time, and the clear goes through.
        m_window->muClear->trigger();
        // Clearing leaves one empty placeholder row and deletes today's file.
        QCOMPARE(Table().rowCount(), 1);
        QVERIFY(Table().RowEmpty(0));
        QVERIFY(!QFileInfo::exists(TodayLog()));
        // The emptied table keeps its layout: widths and the fixed "#" heading.
        const QList<int> widths { 60, 100, 200, 250, 150, 150 };
        for (int c = 0; c < kEventColumnCount; ++c)
            QCOMPARE(header->sectionSize(c), widths[c]);
        // The fixed header shows only the "#" column, 60 wide.
        TEventHeader* fixed = m_window->xgEvent->FixedHeader();
        QCOMPARE(fixed->sectionSize(0), 60);
        for (int c = 1; c < kEventColumnCount; ++c)
            QVERIFY(fixed->isSectionHidden(c));

        // After a clear, numbering restarts at 01 and the new file holds only this alarm's line.
        Send({ Wire(2) }, false);
        QTRY_COMPARE_WITH_TIMEOUT(Table().CellText(0, 0), QByteArray("01"), 10000);
        QCOMPARE(Table().rowCount(), 1);
        QCOMPARE(ReadAll(TodayLog()), kExampleLine);
    }

    // Deleting today's file fails (a folder stands in its place): the table
    // is emptied all the same, and the error box says why.
    void clearWhenDeleteFails()
    {
        Open();
        Send({ Wire(2) });
        // A non-empty folder now stands at the file's path, so deleting it fails with EISDIR.
        QVERIFY(QFile::remove(TodayLog()));
        QVERIFY(QDir().mkpath(TodayLog() + QStringLiteral("/held")));
        m_window->muClear->trigger();
        // The expected reason is built from strerror, so it follows the system's own wording.
        QCOMPARE(m_boxes->texts,
            (QStringList { QStringLiteral("Clear log file, Are you sure?"),
                QStringLiteral("Cannot delete file \"%1\". %2")
                    .arg(TodayLog(), QString::fromLocal8Bit(strerror(EISDIR))) }));
        // The table is emptied even though the file could not be deleted.
        QCOMPARE(Table().rowCount(), 1);
        QVERIFY(Table().RowEmpty(0));
        QVERIFY(QFileInfo(TodayLog()).isDir());
    }

    // Alarms keep arriving while a modal dialog or box is open: they reach
    // the table and the log before it closes.
    void alarmsWhileModal_data()
    {
        // Each row names the command to run and the class of the modal window it opens.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("modal");
        QTest::newRow("settings") << "settings"
                                  << "TfmSettings";
        QTest::newRow("date chooser") << "open"
                                      << "TfmLogDate";
        QTest::newRow("viewer") << "viewer"
                                << "TfmViewLog";
        QTest::newRow("exit confirmation") << "exit"
                                           << "QMessageBox";
        QTest::newRow("about box") << "about"
                                   << "TfmAbout";
    }
    void alarmsWhileModal()
    {
        QFETCH(QString, command);
        QFETCH(QString, modal);
        Open();
        // Adds row 01 and sentinel row 02.
        Send({ Wire(2) }); // today's file exists for the viewer
        QString seen;
        int rows = 0;
        QByteArray log;
        // While the modal window is up; then a box is answered No, a dialog rejected.
        const auto during = [&](QWidget* open) {
            seen = QString::fromLatin1(open->metaObject()->className());
            Send({ Wire(3, "during") });
            rows = Table().rowCount();
            log = ReadAll(TodayLog());
        };
        m_boxes->answers = { QMessageBox::No };
        // atBox handles message boxes; the dialogs callback handles dialogs, and returning false
        // leaves the answerer to reject the dialog.
        m_boxes->atBox = during;
        m_boxes->dialogs = { [&](QWidget* w) {
            during(w);
            return false;
        } };
        if (command == QLatin1String("settings"))
            m_window->muSettings->trigger();
        else if (command == QLatin1String("open"))
            m_window->muOpen->trigger();
        else if (command == QLatin1String("viewer"))
            m_window->OpenLogOfDate(m_now.date());
        else if (command == QLatin1String("exit"))
            m_window->muExit->trigger();
        else
            m_window->muAbout->trigger();
        QCOMPARE(seen, modal);
        // Four rows and four lines prove the alarms sent during the modal window were handled
        // before it closed.
        QCOMPARE(rows, 4);
        QCOMPARE(log.count("\r\n"), 4);
        QVERIFY(log.contains("03,On-Line,\"4/30/2007 8:5:3\",during,"));
        // Exit was answered No, so the window stays open.
        QVERIFY(m_window->isVisible());
    }

    // The outer size, frame included; the inner area is smaller by the frame.
    void outerSizes()
    {
        Open();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The outer frame size, frame included.
        QCOMPARE(m_window->frameGeometry().size(), QSize(879, 589));
        Send({ Wire(2) });
        QSize viewerSize;
        QPoint viewerCentre;
        // Records the viewer's outer size and centre, then returns false so the answerer closes
        // it.
        m_boxes->dialogs = { [&](QWidget* w) {
            viewerSize = w->frameGeometry().size();
            viewerCentre = w->frameGeometry().center();
            return false;
        } };
        m_window->OpenLogOfDate(m_now.date());
        QCOMPARE(viewerSize, QSize(878, 460));
        // The viewer is centred on the main window within 2 pixels in Manhattan length.
        QVERIFY((viewerCentre - m_window->frameGeometry().center()).manhattanLength() <= 2);
    }

    void defaultsWithNoSettings()
    {
        // With the settings file gone, every value must come from the defaults.
        QFile::remove(m_dir->filePath(QStringLiteral("machine.ini")));
        Open();
        const TAkSettings s = m_window->CurrentSettings();
        QCOMPARE(s.Port, 4040);
        // The default log folder is "log" inside the program folder, and it is created at start.
        QCOMPARE(s.LogPath, ProgramDir() + QStringLiteral("log"));
        QVERIFY(QFileInfo(ProgramDir() + QStringLiteral("log")).isDir());
        QCOMPARE(s.SortCol, 0);
        QCOMPARE(s.SortDir, false);
        QCOMPARE(s.Colors, kDefaultEventColors);
        // The namespace is the test's own, so 4040 is free.
        QVERIFY(m_window->Listener()->isListening());
        QCOMPARE(m_window->Listener()->serverPort(), quint16(4040));
        QVERIFY(m_boxes->texts.isEmpty());
        // The sentinel goes to the default port, proving the listener receives there.
        m_port = 4040;
        Send({});
        // Reading the defaults writes no settings file.
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("machine.ini")))); // nothing written
        QCOMPARE(m_window->windowTitle(), QStringLiteral("KORVEL Alarmkeeper"));
    }

    void storedSettings_data()
    {
        // The stored LogPath (an invalid QVariant means none is written), the stored sort values,
        // and the sort column and direction the window must use.
        QTest::addColumn<QVariant>("logPath");
        QTest::addColumn<int>("sortCol");
        QTest::addColumn<int>("sortDir");
        QTest::addColumn<int>("wantCol");
        QTest::addColumn<bool>("wantDir");
        // An empty LogPath is treated as absent, so the default folder inside the program folder
        // is used.
        QTest::newRow("empty LogPath as missing") << QVariant(QString()) << 3 << 1 << 3 << true;
        // Any nonzero SortDir means ascending.
        QTest::newRow("SortDir 5 is ascending") << QVariant() << 2 << 5 << 2 << true;
        // Columns outside 0 to 5, here 6 and -1, fall back to column 0.
        QTest::newRow("SortCol 6 counts as 0") << QVariant() << 6 << 0 << 0 << false;
        QTest::newRow("SortCol -1 counts as 0") << QVariant() << -1 << 0 << 0 << false;
    }
    void storedSettings()
    {
        QFETCH(QVariant, logPath);
        QFETCH(int, sortCol);
        QFETCH(int, sortDir);
        const QString key = AkSettingsKey();
        // Without a stored LogPath the test settings' log folder stays in force.
        if (logPath.isValid())
            WriteRegString(key, QStringLiteral("LogPath"), logPath.toString());
        WriteRegInteger(key, QStringLiteral("SortCol"), sortCol);
        WriteRegInteger(key, QStringLiteral("SortDir"), sortDir);
        // A stored colour for code 2, which Open must copy into the global event table.
        WriteRegInteger(key, QStringLiteral("Color_2"), 0xFF0000);
        Open();
        const TAkSettings s = m_window->CurrentSettings();
        QTEST(s.SortCol, "wantCol");
        QTEST(s.SortDir, "wantDir");
        // Only the first row writes a LogPath, and it is empty, so it gives the default folder.
        QCOMPARE(s.LogPath, logPath.isValid() ? ProgramDir() + QStringLiteral("log") : LogDir());
        QCOMPARE(EventTypeTable[2].Color, 0xFF0000u);
        Send({ Wire(2) });
        // A new alarm keeps the table in the chosen sort order.
        QVERIFY(InOrder(Table(), s.SortCol, s.SortDir));
    }

    void logDirectoryParentMissing()
    {
        const QString deep = m_dir->filePath(QStringLiteral("no/such/parent/log"));
        // A log folder whose parents do not exist either.
        WriteRegString(AkSettingsKey(), QStringLiteral("LogPath"), deep);
        Open();
        // One box naming the folder, under the window's title as caption.
        QCOMPARE(m_boxes->texts, QStringList { QStringLiteral("Cannot create ") + deep });
        QCOMPARE(m_boxes->captions, QStringList { QStringLiteral("KORVEL Alarmkeeper") });
        // The parents are not created.
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("no"))));
        QVERIFY(m_window->Listener()->isListening());
        Send({ Wire(2) });
        // Alarm and sentinel are shown as rows even though there is no log folder to write to.
        QCOMPARE(Table().rowCount(), 2); // shown, though not logged
    }

    void unreadableTodaysLogStillListens()
    {
        // A folder where today's file should be, so loading it fails.
        QVERIFY(QDir().mkpath(TodayLog())); // a folder where the file should be
        Open();
        // Exactly one box, naming today's file.
        QCOMPARE(m_boxes->texts.size(), 1);
        QVERIFY(m_boxes->texts[0].contains(LogFileName(m_now.date())));
        QVERIFY(m_window->Listener()->isListening());
        Send({ Wire(2) });
        QCOMPARE(Table().rowCount(), 2);
    }

    // A stored port that no listener can have counts as missing: the
    // default port, and the status bar says why.
    void portOutOfRange_data()
    {
        // Values no listener can take: 0 and one above 65535.
        QTest::addColumn<int>("port");
        QTest::newRow("port 0 stored") << 0;
        QTest::newRow("port 70000 stored") << 70000;
    }
    void portOutOfRange()
    {
        QFETCH(int, port);
        WriteRegInteger(AkSettingsKey(), QStringLiteral("Port"), port);
        Open();
        // No box: the window uses the default port and the status label gives the reason.
        QVERIFY(m_boxes->texts.isEmpty());
        QCOMPARE(m_window->Listener()->serverPort(), quint16(kDefaultPort));
        QVERIFY2(m_window->lbSettings->text().contains(QStringLiteral("Port=%1 is out of range").arg(port)),
            qPrintable(m_window->lbSettings->text()));
    }

    // Listening can't start: the box says why, and the window still works.
    void portProblems()
    {
        QTcpServer holder;
        // Holds the window's port on every address, so the window cannot listen.
        QVERIFY(holder.listen(QHostAddress::Any, quint16(m_port)));
        Open();
        QCOMPARE(m_boxes->texts.size(), 1);
        QVERIFY(!m_boxes->texts[0].isEmpty());
        QVERIFY(!m_window->Listener()->isListening());
        // Fed straight to HandleAlarm, since no connection can reach the window.
        m_window->HandleAlarm(Wire(2));
        QCOMPARE(Row(Table(), 0), QByteArray("01;Off-Line;4/30/2007 8:5:3;Peer A;192.168.19.7;192.168.19.9"));
        QCOMPARE(ReadAll(TodayLog()), kExampleLine);
        m_window->muAbout->trigger();
        // The About dialog still opens while the window is not listening.
        QTRY_COMPARE(m_boxes->dialogClasses, QStringList { QStringLiteral("TfmAbout") });
    }

    // Only No keeps the program running; the question's close box ends it.
    void exitConfirmation_data()
    {
        // Cancel is the question's close box and closes the window; Escape counts as No.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("No") << int(QMessageBox::No) << false;
        QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("close box") << int(QMessageBox::Cancel) << true;
        QTest::newRow("Escape answers No") << int(QMessageBox::Escape) << false;
    }
    void exitConfirmation()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        Open();
        m_boxes->answers = { QMessageBox::StandardButton(answer) };
        m_window->muExit->trigger();
        QCOMPARE(m_boxes->texts, QStringList { QStringLiteral("Exit Alarmkeeper, Are you sure?") });
        QCOMPARE(m_boxes->captions, QStringList { QStringLiteral("Confirm") });
        // When the window closes it is hidden and stops listening.
        QCOMPARE(m_window->isVisible(), !closes);
        QCOMPARE(m_window->Listener()->isListening(), !closes);
        // A window still open must still receive.
        if (!closes)
            Send({});
    }

    // Only Yes clears.
    void clearAnswers_data()
    {
        // No and the close box both leave rows and file in place.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("clears");
        QTest::newRow("No") << int(QMessageBox::No) << false;
        QTest::newRow("close box") << int(QMessageBox::Cancel) << false;
        QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
    }
    void clearAnswers()
    {
        QFETCH(int, answer);
        QFETCH(bool, clears);
        Open();
        Send({ Wire(2) });
        m_boxes->answers = { QMessageBox::StandardButton(answer) };
        m_window->muClear->trigger();
        // A cleared table keeps one empty row; otherwise it holds the alarm and the sentinel.
        QCOMPARE(Table().rowCount(), clears ? 1 : 2);
        QCOMPARE(QFileInfo::exists(TodayLog()), !clears);
    }

    void headerClick_data()
    {
        // The stored sort before the test, where to act, the stored sort expected after it, and
        // the order the rows must end in.
        QTest::addColumn<int>("startCol");
        QTest::addColumn<int>("startDir");
        QTest::addColumn<QString>("where"); // "centre N", "border N" (left edge of N), "below"
        QTest::addColumn<int>("storedCol"); // -1: nothing stored
        QTest::addColumn<int>("storedDir");
        QTest::addColumn<int>("sortedCol"); // -1: left in file order
        QTest::addColumn<bool>("sortedAsc");
        // A different column gets the opposite of the stored direction: ascending (1) becomes
        // descending (0) on column 3.
        QTest::newRow("new column sorts opposite") << 2 << 1 << "centre 3" << 3 << 0 << 3 << false;
        QTest::newRow("same column reverses") << 2 << 1 << "centre 2" << 2 << 0 << 2 << false;
        QTest::newRow("same column, descending to ascending") << 2 << 0 << "centre 2" << 2 << 1 << 2 << true;
        // SortDir 5 counts as ascending, so the next click on the same column stores 0.
        QTest::newRow("SortDir 5, next click stores 0") << 1 << 5 << "centre 1" << 1 << 0 << 1 << false;
        QTest::newRow("\"#\" column") << 2 << 1 << "centre 0" << 0 << 0 << 0 << false;
        // A click on a border line re-sorts by the current column, column 2 ascending, but stores
        // nothing.
        QTest::newRow("border line re-sorts, stores nothing") << 2 << 1 << "border 3" << -1 << 0 << 2 << true;
        QTest::newRow("below the header changes nothing") << 2 << 1 << "below" << -1 << 0 << -1 << false;
        QTest::newRow("dragging a border widens, no sort") << 2 << 1 << "drag 3" << -1 << 0 << -1 << false;
        // The keyboard's way: the Menu key or Shift+F10 on the table, then the column.
        QTest::newRow("Menu key, new column") << 2 << 1 << "menu 3" << 3 << 0 << 3 << false;
        QTest::newRow("Shift+F10, same column") << 2 << 0 << "shiftF10 2" << 2 << 1 << 2 << true;
        QTest::newRow("Menu key, \"#\" column") << 2 << 1 << "menu 0" << 0 << 0 << 0 << false;
    }
    void headerClick()
    {
        QFETCH(int, startCol);
        QFETCH(int, startDir);
        QFETCH(QString, where);
        QFETCH(int, storedCol);
        QFETCH(int, storedDir);
        QFETCH(int, sortedCol);
        QFETCH(bool, sortedAsc);
        const QString key = AkSettingsKey();
        // Stored before Open so the window starts with this sort.
        WriteRegInteger(key, QStringLiteral("SortCol"), startCol);
        WriteRegInteger(key, QStringLiteral("SortDir"), startDir);
        Open();
        // Rows in file order, an order no column's sort gives.
        const QString file = m_dir->filePath(QStringLiteral("mixed.log"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("1,On-Line,\"9/30/2007 1:0:0\",m,10.0.0.2,1.1.1.1\r\n"
                "2,Off-Line,\"10/1/2007 1:0:0\",z,10.0.0.9,1.1.1.2\r\n"
                "3,\"Cold Start\",\"1/5/2007 1:0:0\",a,10.0.0.1,--\r\n");
        for (int i = 4; i <= 12; ++i)
            f.write("1,\"Warm Start\",\"2/" + QByteArray::number(i) + "/2007 1:0:0\",n" + QByteArray::number(i % 5)
                + ",10.0.0." + QByteArray::number(20 - i) + ",--\r\n");
        f.close();
        // Loaded straight into the window's model, replacing its rows.
        QCOMPARE(LoadLogFile(file, Table()), 12);
        const QByteArray before = Rows();

        TEventHeader* header = m_window->xgEvent->Header();
        const QStringList parts = where.split(QLatin1Char(' '));
        if (parts[0] == QLatin1String("below")) {
            // A click in the table below the header changes neither the order nor the settings.
            QTest::mouseClick(m_window->xgEvent->viewport(), Qt::LeftButton, {}, QPoint(100, 30));
        } else if (parts[0] == QLatin1String("drag")) {
            const int c = parts[1].toInt();
            // The right border of column c, one pixel left of column c + 1's left edge.
            const int border = header->sectionViewportPosition(c + 1) - 1;
            const int y = header->height() / 2;
            const int width = header->sectionSize(c);
            QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(border, y));
            QTest::mouseMove(header->viewport(), QPoint(border - 15, y));
            QTest::mouseMove(header->viewport(), QPoint(border - 40, y));
            // The border moves 60 pixels left in steps; the column must end narrower.
            QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(border - 40 - 20, y));
            QVERIFY(header->sectionSize(c) < width);
        } else if (parts[0] == QLatin1String("menu") || parts[0] == QLatin1String("shiftF10")) {
            const int c = parts[1].toInt();
            m_window->xgEvent->setFocus();
            if (parts[0] == QLatin1String("menu"))
                QTest::keyClick(m_window->xgEvent, Qt::Key_Menu);
            else
                QTest::keyClick(m_window->xgEvent, Qt::Key_F10, Qt::ShiftModifier);
            // The sort menu is found by its object name; it has one action per column, titled with
            // the column's heading.
            QMenu* menu = m_window->xgEvent->findChild<QMenu*>(QStringLiteral("muSortBy"));
            QVERIFY(menu);
            QTRY_VERIFY(menu->isVisible());
            QCOMPARE(menu->actions().size(), 6);
            QCOMPARE(menu->actions().at(c)->text(),
                QStringLiteral("Sort by \"%1\"").arg(Table().headerData(c, Qt::Horizontal).toString()));
            // Down is pressed c + 1 times, since the first Down highlights the first action: for
            // column 0 one press.
            for (int i = 0; i <= c; ++i)
                QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
            QTRY_VERIFY(!menu->isVisible());
        } else {
            const int c = parts[1].toInt();
            const int left = header->sectionViewportPosition(c);
            // The centre of column c, or its left edge for a border click.
            const int x = parts[0] == QLatin1String("centre") ? left + header->sectionSize(c) / 2 : left;
            // ColumnAt gives c at the centre and -1 on the border.
            QCOMPARE(header->ColumnAt(x), parts[0] == QLatin1String("centre") ? c : -1);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        }
        // Settings are read back with -9 as the fallback, which fails the check if nothing is
        // there.
        if (storedCol >= 0) {
            QCOMPARE(ReadRegInteger(key, QStringLiteral("SortCol"), -9), storedCol);
            QCOMPARE(ReadRegInteger(key, QStringLiteral("SortDir"), -9), storedDir);
        } else {
            QCOMPARE(ReadRegInteger(key, QStringLiteral("SortCol"), -9), startCol);
            QCOMPARE(ReadRegInteger(key, QStringLiteral("SortDir"), -9), startDir);
        }
        // When no sort is expected the rows must be unchanged; otherwise they must differ from
        // file order, be in the expected order, and the window's settings must match.
        if (sortedCol < 0) {
            QCOMPARE(Rows(), before);
        } else {
            QVERIFY(Rows() != before);
            QVERIFY(InOrder(Table(), sortedCol, sortedAsc));
            QCOMPARE(m_window->CurrentSettings().SortCol, sortedCol);
            QCOMPARE(m_window->CurrentSettings().SortDir, sortedAsc);
        }
    }

    // Sorting by "#" is numeric, dates are text.
    void sortKinds()
    {
        Open();
        QByteArray burst;
        for (int i = 0; i < 100; ++i)
            burst += Wire(0);
        Send({ burst }, false);
        QTRY_COMPARE_WITH_TIMEOUT(Table().rowCount(), 100, 10000);
        // Numeric: ascending ends "99", "100", where text order would put "100" before "99".
        SortGrid(Table(), 0, true);
        QCOMPARE(Table().CellText(98, 0), QByteArray("99"));
        QCOMPARE(Table().CellText(99, 0), QByteArray("100"));
        // An alarm dated month 10, day 1, fed directly.
        m_window->HandleAlarm(EncodeAlarmMessage([] {
            AlarmMessage m = ExampleAlarm(2);
            m.Month = 10;
            m.Day = 1;
            return m;
        }()));
        SortGrid(Table(), 2, true);
        // Dates are text: "10/1/…" sorts before "4/30/…" because '1' comes before '4', so
        // ascending puts it first.
        QCOMPARE(Table().CellText(0, 2), QByteArray("10/1/2007 8:5:3"));
    }

    void colours()
    {
        Open();
        m_window->resize(900, 400);
        // Two Off-Line alarms and the sentinel; the sentinel is row 0 and the Off-Line alarms are
        // rows 1 and 2.
        Send({ Wire(2) + Wire(2) });
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        TEventGrid* grid = m_window->xgEvent;
        // Counts strongly red pixels inside a cell, inset by one pixel to skip grid lines.
        auto reddish = [&](int row, int column) {
            const QImage img = grid->viewport()->grab().toImage();
            const QRect cell = grid->visualRect(Table().index(row, column)).adjusted(1, 1, -1, -1);
            int count = 0;
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                for (int x = cell.left(); x <= cell.right(); ++x) {
                    const QColor c = img.pixelColor(x, y);
                    count += c.red() > 160 && c.green() < 90 && c.blue() < 90;
                }
            return count;
        };
        QVERIFY(reddish(1, 1) > 0); // Off-Line in red
        QCOMPARE(reddish(1, 0), 0); // never the "#" column
        // A selected row is painted in highlight colours, not the event colour.
        grid->selectRow(1);
        QCOMPARE(reddish(1, 1), 0); // selected: highlight colours
        QVERIFY(reddish(2, 1) > 0);

        // A new colour from the settings shows at once and is stored.
        TAkSettings s = m_window->CurrentSettings();
        // The stored value keeps blue in its top byte, as the blue foreground checked in
        // settingsMenu confirms.
        s.Colors[2] = 0xFF0000; // blue
        grid->clearSelection();
        // Applying recolours at once and stores all settings, port and log folder included.
        m_window->ApplySettings(s);
        QCOMPARE(reddish(2, 1), 0);
        QCOMPARE(ReadRegInteger(AkSettingsKey(), QStringLiteral("Color_2"), -1), 0xFF0000);
        QCOMPARE(ReadRegInteger(AkSettingsKey(), QStringLiteral("Port"), -1), m_port);
        QCOMPARE(ReadRegString(AkSettingsKey(), QStringLiteral("LogPath"), {}), LogDir());
    }

    void openDayWithoutFile()
    {
        Open();
        m_window->OpenLogOfDate(QDate(2001, 1, 1));
        // A box only: no viewer opens for a day without a file.
        QCOMPARE(m_boxes->texts, QStringList { QStringLiteral("There is no log file on the date!!") });
        QVERIFY(m_boxes->dialogClasses.isEmpty());
    }

    void openDayWithFile()
    {
        Open();
        Send({ Wire(2) });
        QString caption, count;
        // Reads the viewer's title and record count, then accepts it; returning true tells the
        // answerer the dialog was handled.
        m_boxes->dialogs = { [&](QWidget* w) {
            auto* viewer = qobject_cast<TfmViewLog*>(w);
            if (!viewer)
                return false;
            caption = viewer->windowTitle();
            count = viewer->lbRecords->text();
            viewer->accept();
            return true;
        } };
        m_window->OpenLogOfDate(m_now.date());
        QCOMPARE(m_boxes->dialogClasses, QStringList { QStringLiteral("TfmViewLog") });
        QVERIFY(caption.startsWith(QStringLiteral("Alarm Log Viewer - ")));
        // Two records: the alarm and the sentinel.
        QCOMPARE(count, QStringLiteral("2 alarm event(s)"));
    }

    // System > Settings: the dialog's values are kept, all six stored, and
    // the table recoloured at once; a new port waits for the next start.
    void settingsMenu_data()
    {
        // How far the port entered moves from the current one, the log folder entered, and the
        // boxes expected.
        QTest::addColumn<int>("portDelta");
        QTest::addColumn<QString>("newDir"); // empty: etDir left alone
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("colour only") << 0 << QString() << QStringList {};
        QTest::newRow("changed port")
            << 1 << QString()
            << QStringList { QStringLiteral(
                   "You have to restart the application to make the new settings to take effect") };
        QTest::newRow("new directory takes the next alarm") << 0 << QStringLiteral("newlogs") << QStringList {};
    }
    void settingsMenu()
    {
        QFETCH(int, portDelta);
        QFETCH(QString, newDir);
        QFETCH(QStringList, boxes);
        Open();
        Send({ Wire(2) });
        // The folder entered in the dialog; with newDir empty it stays the current one.
        const QString logDir = newDir.isEmpty() ? LogDir() : m_dir->filePath(newDir);
        m_boxes->dialogs = { [&](QWidget* w) {
            auto* dialog = qobject_cast<TfmSettings*>(w);
            if (!dialog)
                return false;
            // cb3 sets the colour stored as Color_2, per the checks below.
            dialog->cb3->SetStored(0xFF0000u);
            dialog->etPort->setText(QString::number(m_port + portDelta));
            dialog->etDir->setText(logDir);
            dialog->btnOK->click();
            return true;
        } };
        m_window->muSettings->trigger();
        // The answerer's poll may see the dialog once more in the instant
        // between the restart box closing and the dialog closing.
        QStringList dialogs = m_boxes->dialogClasses;
        dialogs.removeDuplicates();
        QCOMPARE(dialogs, QStringList { QStringLiteral("TfmSettings") });
        QCOMPARE(m_boxes->texts, boxes);
        // Each box is captioned with the window's title.
        QCOMPARE(m_boxes->captions, QStringList(boxes.size(), QString::fromLatin1(kAppTitle)));
        const QString key = AkSettingsKey();
        QCOMPARE(ReadRegInteger(key, QStringLiteral("Port"), -1), m_port + portDelta);
        QCOMPARE(ReadRegString(key, QStringLiteral("LogPath"), {}), logDir);
        for (int code = 0; code < kEventTypeCount; ++code)
            QCOMPARE(ReadRegInteger(key, QStringLiteral("Color_%1").arg(code), -1),
                int(code == 2 ? 0xFF0000u : kDefaultEventColors[size_t(code)]));
        // Picks whichever of the first two rows is the Off-Line alarm, so the check holds in
        // either sort order.
        const int offLine = Table().Tag(0) == 2 ? 0 : 1;
        QCOMPARE(Table().data(Table().index(offLine, 1), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::blue));
        // The listener stays on the old port until the next start.
        QCOMPARE(m_window->Listener()->serverPort(), quint16(m_port));
        const QByteArray before = ReadAll(TodayLog());
        Send({}); // still on the old port
        // The next line goes into the directory now in force; the table is not reloaded.
        QCOMPARE(Table().rowCount(), 3);
        const QByteArray line = ReadAll(LogFilePath(logDir, m_now.date()));
        QVERIFY(line.endsWith("03,\"Cold Start\",\"4/30/2007 8:5:3\",sentinel,192.168.19.7,--\r\n"));
        if (!newDir.isEmpty()) {
            // A new folder holds only the new sentinel's line, and the old file is unchanged.
            QCOMPARE(line.count("\r\n"), 1);
            QCOMPARE(ReadAll(TodayLog()), before);
        }
    }

    // Log > Open through the date chooser.
    void openMenu_data()
    {
        QTest::addColumn<bool>("withFile");
        QTest::newRow("day with a file") << true;
        QTest::newRow("day without a file") << false;
    }
    void openMenu()
    {
        QFETCH(bool, withFile);
        Open();
        Send({});
        // Three days earlier, a day with no file.
        const QDate day = withFile ? m_now.date() : m_now.date().addDays(-3);
        // The first callback picks the day and confirms; the second declines the viewer so the
        // answerer closes it.
        m_boxes->dialogs = { [&](QWidget* w) {
                                auto* chooser = qobject_cast<TfmLogDate*>(w);
                                if (!chooser)
                                    return false;
                                chooser->MonthCalendar1->setSelectedDate(day);
                                chooser->btnOK->click();
                                return true;
                            },
            [](QWidget*) { return false; } };
        m_window->muOpen->trigger();
        if (withFile) {
            QCOMPARE(
                m_boxes->dialogClasses, (QStringList { QStringLiteral("TfmLogDate"), QStringLiteral("TfmViewLog") }));
            QVERIFY(m_boxes->texts.isEmpty());
        } else {
            QCOMPARE(m_boxes->dialogClasses, QStringList { QStringLiteral("TfmLogDate") });
            QCOMPARE(m_boxes->texts, QStringList { QStringLiteral("There is no log file on the date!!") });
        }
    }

    // The "#" header that the operator sees is the fixed column's.
    void fixedHeaderClickAndHover()
    {
        // Sorted by column 3 at start, so a click on "#" is a change of column.
        WriteRegInteger(AkSettingsKey(), QStringLiteral("SortCol"), 3);
        Open();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        Send({ Wire(2) + Wire(3) });
        TEventHeader* fixed = m_window->xgEvent->FixedHeader();
        QVERIFY(fixed->isVisible());
        QCOMPARE(fixed->width(), 60);
        // A click in the middle of the 60-wide fixed header sorts by "#" ascending, putting row 01
        // first.
        QTest::mouseClick(fixed->viewport(), Qt::LeftButton, {}, QPoint(30, fixed->height() / 2));
        QCOMPARE(ReadRegInteger(AkSettingsKey(), QStringLiteral("SortCol"), -1), 0);
        QCOMPARE(ReadRegInteger(AkSettingsKey(), QStringLiteral("SortDir"), -1), 1);
        QCOMPARE(Table().CellText(0, 0), QByteArray("01"));
        // A click on a fixed cell selects its row.
        QWidget* cells = m_window->xgEvent->FixedColumn();
        // A click on row 1's fixed cell must select row 1 in the table.
        QTest::mouseClick(cells, Qt::LeftButton, {}, QPoint(30, m_window->xgEvent->rowViewportPosition(1) + 10));
        QVERIFY(m_window->xgEvent->selectionModel()->isRowSelected(1, {}));

        TEventHeader* header = m_window->xgEvent->Header();
        const int left = header->sectionViewportPosition(2);
        // Inside a column the header shows a pointing hand; on a border and past the last column
        // it does not.
        QTest::mouseMove(header->viewport(), QPoint(left + 50, header->height() / 2));
        QCOMPARE(header->viewport()->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseMove(header->viewport(), QPoint(left, header->height() / 2));
        QVERIFY(header->viewport()->cursor().shape() != Qt::PointingHandCursor);
        QTest::mouseMove(header->viewport(), QPoint(left + 50, header->height() / 2));
        // Past the last column.
        QTest::mouseMove(header->viewport(), QPoint(header->sectionViewportPosition(5) + 200, header->height() / 2));
        QVERIFY(header->viewport()->cursor().shape() != Qt::PointingHandCursor);
    }

    // A real simulated server: its start-up Cold Start, then an Off-Line
    // asked for on its control socket, each on a connection of its own.
    void alarmsFromTheSimulatedServer()
    {
        // The simulated server's binary is found through TWL_BIN_DIR.
        const QString sim = qEnvironmentVariable("TWL_BIN_DIR") + QStringLiteral("/twinlane-sim");
        QVERIFY2(QFileInfo(sim).isExecutable(), qPrintable(sim));
        Open();
        const QString control = m_dir->filePath(QStringLiteral("sim.ctl"));
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedChannels);
        // Sends its alarms to the window's port and takes commands on a local socket in the test
        // folder.
        server.start(sim,
            { "--name", "Sim Peer", "--ip", "127.0.0.5", "--port", "0", "--http-port", "-1", "--alarm-host",
                "127.0.0.1", "--alarm-port", QString::number(m_port), "--control", control });
        QVERIFY(server.waitForStarted(5000));
        // Stops the server on every way out: terminate, then kill if it has not ended within 5 s.
        auto stop = qScopeGuard([&] {
            server.terminate();
            if (!server.waitForFinished(5000))
                server.kill();
            server.waitForFinished(5000);
        });
        // The server's start-up Cold Start arrives first, on a connection of its own.
        QTRY_COMPARE_WITH_TIMEOUT(Table().CellText(0, colEventType), QByteArray("Cold Start"), 10000);

        QLocalSocket commands;
        // Retries until the server has created its control socket.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                commands.connectToServer(control);
                return commands.waitForConnected(1000);
            }(),
            10000);
        // Asks for an Off-Line alarm and expects a reply line starting with "ok".
        commands.write("alarm offline 127.0.0.9\n");
        QVERIFY(commands.waitForBytesWritten(5000));
        QTRY_VERIFY_WITH_TIMEOUT(commands.canReadLine(), 10000);
        QVERIFY(commands.readLine().startsWith("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(Table().rowCount(), 2, 10000);

        // The server stamps its own time, not the test clock, so only the time's shape is checked.
        const QRegularExpression time(QStringLiteral("^\\d+/\\d+/\\d+ \\d+:\\d+:\\d+$"));
        // Expected rows newest first: the Off-Line alarm, then the Cold Start.
        const QByteArrayList rows[] = { { "02", "Off-Line", "Sim Peer", "127.0.0.5", "127.0.0.9" },
            { "01", "Cold Start", "Sim Peer", "127.0.0.5", "--" } };
        for (int r = 0; r < 2; ++r) {
            const TEventRecord rec = Table().Record(r);
            QCOMPARE((QByteArrayList { rec.cells[colNumber], rec.cells[colEventType], rec.cells[colSourceName],
                         rec.cells[colSourceIp], rec.cells[colDestinationIp] }),
                rows[r]);
            QVERIFY2(
                time.match(QString::fromLatin1(rec.cells[colDateTime])).hasMatch(), rec.cells[colDateTime].constData());
        }
        // The file holds them oldest first, the reverse of the table.
        TEventTableModel fromFile;
        QCOMPARE(LoadLogFile(TodayLog(), fromFile), 2);
        QCOMPARE(Row(fromFile, 0), Row(Table(), 1));
        QCOMPARE(Row(fromFile, 1), Row(Table(), 0));
    }

    void aboutBox()
    {
        Open();
        QString text;
        // Collects the text of every label in the dialog, then returns false so the answerer
        // closes it.
        m_boxes->dialogs = { [&](QWidget* w) {
            for (QLabel* l : w->findChildren<QLabel*>())
                text += l->text();
            return false;
        } };
        m_window->muAbout->trigger();
        // The labels' texts joined must be exactly the version line.
        QCOMPARE(text, QStringLiteral("Alarmkeeper V1.0 Build 07043016"));
    }

private:
    // All that client sent has reached the window and been read by it.
    bool Drained(const QTcpSocket& client) const
    {
        // SIOCOUTQ gives the bytes the client has not yet had acknowledged; any left, or a failed
        // ioctl, means not drained.
        int unsent = 0;
        if (::ioctl(int(client.socketDescriptor()), SIOCOUTQ, &unsent) != 0 || unsent != 0)
            return false;
        // FIONREAD gives the bytes still in the kernel for each of the window's sockets; all must
        // be zero, meaning the window has read them into its own buffers.
        for (const QTcpSocket* s : m_window->Listener()->findChildren<QTcpSocket*>()) {
            int queued = 0;
            if (::ioctl(int(s->socketDescriptor()), FIONREAD, &queued) != 0 || queued != 0)
                return false;
        }
        return true;
    }
    // Bytes the window holds back on its connections, waiting for a whole message.
    qsizetype BytesWaiting() const
    {
        // Sums bytesAvailable over the window's sockets under the listener: bytes read from the
        // system but not yet taken as a message.
        qsizetype n = 0;
        for (const QTcpSocket* s : m_window->Listener()->findChildren<QTcpSocket*>())
            n += s->bytesAvailable();
        return n;
    }
    int Sentinels() const
    {
        // Counts rows whose source name is "sentinel", whatever their position in the sort.
        int n = 0;
        for (int r = 0; r < Table().rowCount(); ++r)
            n += Table().CellText(r, colSourceName) == "sentinel";
        return n;
    }
    QByteArray Rows() const
    {
        // Every row as one line, for comparing the table before and after an action.
        QByteArray all;
        for (int r = 0; r < Table().rowCount(); ++r)
            all += Row(Table(), r) + '\n';
        return all;
    }
};

// The moc output is included after the main macro because the Q_OBJECT class is declared in this
// source file.
AK_NETNS_QTEST_MAIN(TestMainWindow)
#include "tst_frmMain.moc"
