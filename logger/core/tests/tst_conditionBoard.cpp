// The board of conditions: sequences of alarms and acknowledgements against
// the board they must leave (through the model, under
// QAbstractItemModelTester), its journal across a restart and a kill -9, a
// torn last line, hostile journals, the folder moving, the filter by source.
#include "lab/testsupport/qt/akTestData.h"
#include "logger/core/boardJournal.h"
#include "logger/core/conditionBoard.h"
#include "logger/core/conditionFilterModel.h"
#include "logger/core/eventTypes.h"

#include "logger/core/conditionSymbol.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QDateTime kStart(QDate(2026, 3, 14), QTime(12, 0, 0));

// An alarm of the given type from 10.0.0.<source> ("Node <source>") naming
// 10.0.1.<destination>.
TEventRecord Alarm(int code, int source, int destination = 9)
{
    AlarmMessage m = ExampleAlarm(uint8_t(code), "Node " + QByteArray::number(source));
    const uint8_t src[4] = { 10, 0, 0, uint8_t(source) }, dst[4] = { 10, 0, 1, uint8_t(destination) };
    std::memcpy(m.SourceIp, src, 4);
    std::memcpy(m.DestinationIp, dst, 4);
    return *DecodeAlarm(EncodeAlarmMessage(m));
}

TConditionKey Key(int source, int destination)
{
    return TCondition::ConditionKey(
        "10.0.0." + QByteArray::number(source), "10.0.1." + QByteArray::number(destination));
}

// A board on a folder, with a clock that moves one second per step.
struct TBoardRig {
    QString folder;
    QDateTime now = kStart;
    std::unique_ptr<TConditionBoard> board;

    explicit TBoardRig(const QString& f)
        : folder(f)
    {
        board = std::make_unique<TConditionBoard>([this] { return folder; }, [this] { return now; });
        board->SetUserName(QStringLiteral("tester"));
        board->Open();
    }

    // "off S D", "on S D", "ack S D", "cold S", "warm S"; returns what the
    // board said it did.
    QString Step(const QString& step)
    {
        now = now.addSecs(1);
        const QStringList w = step.split(QLatin1Char(' '));
        const int s = w.value(1).toInt(), d = w.value(2, QStringLiteral("9")).toInt();
        TConditionEvent e = TConditionEvent::None;
        if (w[0] == QLatin1String("ack"))
            e = board->Acknowledge({ Key(s, d) }) ? TConditionEvent::Acknowledged : TConditionEvent::None;
        else
            e = board->Alarm(Alarm(w[0] == QLatin1String("off") ? ecOffLine
                    : w[0] == QLatin1String("on")               ? ecOnLine
                    : w[0] == QLatin1String("warm")             ? ecWarmStart
                                                                : ecColdStart,
                s, d));
        board->Model()->Flush(); // what the model does a moment later by itself
        static const char* names[] = { "-", "open", "repeat", "clear", "ack" };
        return QString::fromLatin1(names[int(e)]);
    }
};

// The board as shown: "S>D state rN [by]" per row, in the model's order.
QStringList Shown(const QAbstractItemModel& m)
{
    QStringList rows;
    for (int r = 0; r < m.rowCount(); ++r) {
        const auto cell = [&](int c) { return m.index(r, c).data().toString(); };
        QString row = cell(bcSourceIp).section(QLatin1Char('.'), 3) + QLatin1Char('>')
            + cell(bcDestinationIp).section(QLatin1Char('.'), 3) + QLatin1Char(' ') + cell(bcState)
            + QStringLiteral(" r") + cell(bcRepeats);
        if (!cell(bcAcknowledgedBy).isEmpty())
            row += QStringLiteral(" by ") + cell(bcAcknowledgedBy);
        rows << row;
    }
    return rows;
}

// Every cell of every row, for comparing two boards whole.
QStringList Cells(const QAbstractItemModel& m)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        for (int c = 0; c < m.columnCount(); ++c)
            out << m.index(r, c).data().toString();
    return out;
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile f(path);
    return f.open(mode) && f.write(bytes) == bytes.size();
}

// CRC-32 as zlib computes it, bit by bit: the check sum the README gives
// for a journal line.
quint32 Crc32(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= uint8_t(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A journal line with its check sum made to fit the body again.
QByteArray Signed(QByteArray line)
{
    line.chop(1); // '\n'
    const qsizetype tab = line.lastIndexOf('\t');
    line.truncate(tab + 1);
    return line + QByteArray::number(Crc32(line), 16).rightJustified(8, '0') + '\n';
}

TCondition Example(int source, int destination)
{
    TCondition c;
    c.sourceIp = "10.0.0." + QByteArray::number(source);
    c.destinationIp = "10.0.1." + QByteArray::number(destination);
    c.sourceName = "Node " + QByteArray::number(source);
    c.sinceAlarm = c.lastAlarm = "4/30/2007 8:5:3";
    c.sinceReceived = c.lastReceived = kStart.toMSecsSinceEpoch();
    return c;
}

// The child of the kill -9 test: a board on folder that takes steps, says
// "ready" and waits to be killed.
int RunChild(const char* folder, const char* steps)
{
    TBoardRig rig(QString::fromLocal8Bit(folder));
    for (const QString& step : QString::fromLatin1(steps).split(QLatin1Char(',')))
        rig.Step(step);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

} // namespace

class TestConditionBoard : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString Folder() const { return m_dir->path(); }
    QString Journal() const { return m_dir->filePath(QLatin1String(kBoardJournalName)); }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void sequences_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<QStringList>("board");
        const auto l = [](const char* text, char separator = ',') {
            return QString::fromUtf8(text).split(QLatin1Char(separator), Qt::SkipEmptyParts);
        };
        const auto b = [&l](const char* text) { return l(text, ';'); };
        QTest::newRow("Off-Line opens") << l("off 1 9") << l("open") << b("1>9 Active r0");
        QTest::newRow("second Off-Line repeats")
            << l("off 1 9,off 1 9,off 1 9") << l("open,repeat,repeat") << b("1>9 Active r2");
        QTest::newRow("On-Line clears") << l("off 1 9,on 1 9") << l("open,clear") << b("1>9 Cleared r0");
        QTest::newRow("acknowledged while active stays")
            << l("off 1 9,ack 1 9") << l("open,ack") << b("1>9 Active, acknowledged r0 by tester");
        QTest::newRow("acknowledged, then cleared: gone")
            << l("off 1 9,ack 1 9,on 1 9") << l("open,ack,clear") << b("");
        QTest::newRow("cleared, then acknowledged: gone")
            << l("off 1 9,on 1 9,ack 1 9") << l("open,clear,ack") << b("");
        QTest::newRow("acknowledged twice")
            << l("off 1 9,ack 1 9,ack 1 9") << l("open,ack,-") << b("1>9 Active, acknowledged r0 by tester");
        QTest::newRow("repeat keeps the acknowledgement")
            << l("off 1 9,ack 1 9,off 1 9") << l("open,ack,repeat") << b("1>9 Active, acknowledged r1 by tester");
        QTest::newRow("On-Line without an open condition") << l("on 1 9,ack 1 9") << l("-,-") << b("");
        QTest::newRow("second On-Line") << l("off 1 9,on 1 9,on 1 9") << l("open,clear,-") << b("1>9 Cleared r0");
        QTest::newRow("down again before acknowledged")
            << l("off 1 9,on 1 9,off 1 9") << l("open,clear,open") << b("1>9 Active r1");
        QTest::newRow("cold and warm starts change nothing")
            << l("off 1 9,cold 1,warm 1,cold 2") << l("open,-,-,-") << b("1>9 Active r0");
        QTest::newRow("interleaved pairs")
            << l("off 1 9,off 2 8,on 1 9,off 3 7,on 2 8") << l("open,open,clear,open,clear")
            << b("3>7 Active r0;2>8 Cleared r0;1>9 Cleared r0");
        QTest::newRow("same destination from two sources")
            << l("off 1 9,off 2 9,on 1 9") << l("open,open,clear") << b("2>9 Active r0;1>9 Cleared r0");
        QTest::newRow("by state, then newest first")
            << l("off 1 9,off 2 9,off 3 9,off 4 9,ack 2 9,on 3 9,on 4 9") << l("open,open,open,open,ack,clear,clear")
            << b("1>9 Active r0;2>9 Active, acknowledged r0 by tester;4>9 Cleared r0;3>9 Cleared r0");
    }
    void sequences()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, said);
        QFETCH(QStringList, board);
        TBoardRig rig(Folder());
        QAbstractItemModelTester tester(rig.board->Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        TConditionFilterModel filtered;
        filtered.setSourceModel(rig.board->Model());
        filtered.SetSourceText(QStringLiteral("node"));
        QAbstractItemModelTester filterTester(&filtered, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QStringList got;
        for (const QString& step : steps)
            got << rig.Step(step);
        QCOMPARE(got, said);
        QCOMPARE(Shown(*rig.board->Model()), board);
        QCOMPARE(Shown(filtered), board);
        int unacknowledged = 0;
        for (const QString& row : board)
            unacknowledged += row.contains(QLatin1String("by")) ? 0 : 1;
        QCOMPARE(rig.board->UnacknowledgedCount(), unacknowledged);
        // What the journal holds is the board again.
        TBoardRig again(Folder());
        again.now = rig.now;
        QCOMPARE(Cells(*again.board->Model()), Cells(*rig.board->Model()));
        QCOMPARE(again.board->SkippedLines(), 0);
    }

    // The cells of one condition: the alarm's own times, reception, duration
    // running while active and fixed once cleared, who acknowledged when.
    void cells()
    {
        TBoardRig rig(Folder());
        rig.Step(QStringLiteral("off 1 9"));
        rig.Step(QStringLiteral("off 1 9"));
        rig.Step(QStringLiteral("ack 1 9"));
        rig.now = rig.now.addSecs(3600);
        const QAbstractItemModel& m = *rig.board->Model();
        const auto cell = [&m](int c) { return m.index(0, c).data().toString(); };
        QCOMPARE(cell(bcSourceName), QStringLiteral("Node 1"));
        QCOMPARE(cell(bcSince), QStringLiteral("4/30/2007 8:5:3"));
        QCOMPARE(cell(bcReceived), QStringLiteral("2026-03-14 12:00:01"));
        QCOMPARE(cell(bcDuration), QStringLiteral("1:00:02"));
        QCOMPARE(cell(bcRepeats), QStringLiteral("1"));
        QCOMPARE(cell(bcLast), QStringLiteral("4/30/2007 8:5:3"));
        QCOMPARE(cell(bcAcknowledgedBy), QStringLiteral("tester"));
        QCOMPARE(cell(bcAcknowledgedAt), QStringLiteral("2026-03-14 12:00:03"));
        rig.Step(QStringLiteral("off 2 9"));
        rig.Step(QStringLiteral("on 2 9"));
        rig.now = rig.now.addDays(2);
        const int cleared = 1; // below the active one
        QCOMPARE(m.index(cleared, bcState).data().toString(), QStringLiteral("Cleared"));
        QCOMPARE(m.index(cleared, bcDuration).data().toString(), QStringLiteral("0:00:01"));
        QCOMPARE(m.index(0, bcDuration).data().toString(), QStringLiteral("2d 1:00:04"));
        // Colour and symbol by state, and bold while unacknowledged.
        QCOMPARE(m.index(0, bcState).data(Qt::ForegroundRole).value<QBrush>().color(), EventColor(ecOffLine));
        QCOMPARE(m.index(cleared, bcState).data(Qt::ForegroundRole).value<QBrush>().color(), EventColor(ecOnLine));
        QVERIFY(!m.index(0, bcState).data(Qt::FontRole).value<QFont>().bold());
        QVERIFY(m.index(cleared, bcState).data(Qt::FontRole).value<QFont>().bold());
        const qint64 ackedSymbol = m.index(0, bcState).data(Qt::DecorationRole).value<QIcon>().cacheKey();
        const qint64 clearedSymbol = m.index(cleared, bcState).data(Qt::DecorationRole).value<QIcon>().cacheKey();
        QVERIFY(ackedSymbol != clearedSymbol);
        QCOMPARE(
            ackedSymbol, ConditionSymbolIcon(TConditionState::ActiveAcknowledged, EventColor(ecOffLine)).cacheKey());
    }

    // Views hear of the changes of a moment at once; a selected row (a
    // persistent index) follows its condition as it moves, and goes when it
    // leaves.
    void rowsFollowTheirConditions()
    {
        TBoardRig rig(Folder());
        for (const char* step : { "off 1 9", "off 2 9", "off 3 9" })
            rig.Step(QLatin1String(step));
        QAbstractItemModel* m = rig.board->Model();
        QAbstractItemModelTester tester(m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QPersistentModelIndex one = m->index(2, bcSourceIp), three = m->index(0, bcSourceName);
        QCOMPARE(one.data().toString(), QStringLiteral("10.0.0.1"));
        int layouts = 0;
        connect(m, &QAbstractItemModel::layoutChanged, this, [&layouts] { ++layouts; });
        // Many changes in a moment: one layout change.
        for (const char* alarm : { "on 1 9", "off 4 9", "on 3 9", "off 1 9" }) {
            const QStringList w = QString::fromLatin1(alarm).split(QLatin1Char(' '));
            rig.board->Alarm(Alarm(w[0] == QLatin1String("off") ? ecOffLine : ecOnLine, w[1].toInt()));
        }
        QCOMPARE(m->rowCount(), 3); // not told yet
        QTRY_COMPARE(layouts, 1); // a moment later
        QCOMPARE(Shown(*m),
            QStringList({ QStringLiteral("1>9 Active r1"), QStringLiteral("4>9 Active r0"),
                QStringLiteral("2>9 Active r0"), QStringLiteral("3>9 Cleared r0") }));
        QCOMPARE(one.row(), 0);
        QCOMPARE(one.column(), int(bcSourceIp));
        QCOMPARE(three.row(), 3);
        QCOMPARE(three.data().toString(), QStringLiteral("Node 3"));
        rig.now = rig.now.addSecs(1);
        rig.board->Acknowledge({ Key(3, 9) });
        rig.board->Model()->Flush();
        QVERIFY(!three.isValid());
        QCOMPARE(one.row(), 0);
        QCOMPARE(layouts, 2);
    }

    // Killed (SIGKILL) right after an acknowledgement, before the next
    // alarm: the next start shows the same board, and the next alarm does
    // to it what it would have done without the kill.
    void killedBetweenAcknowledgementAndNextAlarm()
    {
        const QString steps = QStringLiteral("off 1 9,off 2 8,off 2 8,on 2 8,off 3 7,ack 1 9");
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--board-child"), Folder(), steps });
        QVERIFY(child.waitForStarted(10000));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("ready"), 30000);
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QTemporaryDir elsewhere;
        TBoardRig reference(elsewhere.path());
        for (const QString& step : steps.split(QLatin1Char(',')))
            reference.Step(step);
        TBoardRig restarted(Folder());
        restarted.now = reference.now;
        QCOMPARE(restarted.board->SkippedLines(), 0);
        QCOMPARE(Cells(*restarted.board->Model()), Cells(*reference.board->Model()));
        QCOMPARE(restarted.board->UnacknowledgedCount(), 2);
        for (const char* next : { "on 1 9", "ack 2 8" }) {
            QCOMPARE(restarted.Step(QLatin1String(next)), reference.Step(QLatin1String(next)));
            QCOMPARE(Cells(*restarted.board->Model()), Cells(*reference.board->Model()));
        }
        QCOMPARE(Shown(*restarted.board->Model()), QStringList { QStringLiteral("3>7 Active r0") });
    }

    // A power cut in the middle of a line: the rest is read, the torn line
    // counted, and the next line does not join it.
    void tornLastLine()
    {
        {
            TBoardRig rig(Folder());
            for (const char* step : { "off 1 9", "off 2 9", "ack 2 9", "off 3 9" })
                rig.Step(QLatin1String(step));
        }
        const QByteArray whole = FormatJournalLine(TConditionEvent::Opened, Example(4, 9));
        QVERIFY(WriteFile(Journal(), whole.left(whole.size() / 2), QIODevice::Append));

        // The journal alone: the torn line is ended before the next one.
        TBoardJournal journal;
        QVERIFY(journal.Open(Journal()));
        QVERIFY(journal.Append(FormatJournalLine(TConditionEvent::Opened, Example(5, 9))));
        journal.Close();
        TBoardJournal::TReadResult read = TBoardJournal::Read(Journal());
        QCOMPARE(read.skipped, 1);
        QCOMPARE(read.entries.size(), size_t(5));
        QCOMPARE(read.entries.back().condition.sourceIp, QByteArray("10.0.0.5"));

        QVERIFY(WriteFile(Journal(), whole.left(whole.size() - 3), QIODevice::Append));
        TBoardRig rig(Folder());
        QCOMPARE(rig.board->SkippedLines(), 2);
        QVERIFY(rig.board->StatusText().contains(QStringLiteral("2 unreadable line(s) skipped")));
        QCOMPARE(Shown(*rig.board->Model()),
            QString::fromLatin1("3>9 Active r0;1>9 Active r0;5>9 Active r0;2>9 Active, acknowledged r0 by tester")
                .split(QLatin1Char(';')));
        // Started again, the board is read whole: nothing left to skip.
        rig.Step(QStringLiteral("on 1 9"));
        TBoardRig again(Folder());
        again.now = rig.now;
        QCOMPARE(again.board->SkippedLines(), 0);
        QCOMPARE(Cells(*again.board->Model()), Cells(*rig.board->Model()));
    }

    // Whatever another user of the folder leaves there is read without
    // trust: each bad line skipped and counted, the good ones kept.
    void hostileLines_data()
    {
        QTest::addColumn<QByteArray>("bad");
        const QByteArray good = FormatJournalLine(TConditionEvent::Opened, Example(7, 7));
        QTest::newRow("check sum wrong") << QByteArray(good).replace("Node%207", "Node%208");
        QTest::newRow("too long") << QByteArray(5000, 'A') + '\n';
        QTest::newRow("junk with zero bytes") << QByteArray("\0\1\2AKB1\t\t\0\n", 11);
        QTest::newRow("CR LF end") << good.left(good.size() - 1) + "\r\n";
        QTest::newRow("address out of range") << Signed(QByteArray(good).replace("10.0.0.7", "10.0.0.256"));
        QTest::newRow("address with a leading zero") << Signed(QByteArray(good).replace("10.0.0.7", "10.0.0.07"));
        QTest::newRow("unknown state") << Signed(QByteArray(good).replace("\tactive\t", "\tburning\t"));
        QTest::newRow("negative repeats") << Signed(QByteArray(good).replace("\t0\t4/30", "\t-1\t4/30"));
        QTest::newRow("number with a leading zero") << Signed(QByteArray(good).replace("\t0\t4/30", "\t00\t4/30"));
        QTest::newRow("user name not UTF-8") << Signed(QByteArray(good).replace("\t0\t\t0\t", "\t0\t%FF\t0\t"));
        QTest::newRow("raw blank in a text") << Signed(QByteArray(good).replace("Node%207", "Node 7"));
        QTest::newRow("name longer than an alarm's")
            << Signed(QByteArray(good).replace("Node%207", QByteArray(41, 'n')));
        QTest::newRow("field missing") << Signed(QByteArray(good).replace("\t10.0.1.7", ""));
        QTest::newRow("other version") << Signed(QByteArray(good).replace("AKB1", "AKB9"));
    }
    void hostileLines()
    {
        QFETCH(QByteArray, bad);
        QCOMPARE(Crc32("123456789"), 0xCBF43926u);
        const QByteArray good = FormatJournalLine(TConditionEvent::Opened, Example(7, 7));
        QCOMPARE(Signed(good), good);
        QVERIFY(ParseJournalLine(QByteArrayView(good).chopped(1)));
        const QByteArray before = FormatJournalLine(TConditionEvent::Opened, Example(1, 9));
        const QByteArray after = FormatJournalLine(TConditionEvent::Opened, Example(2, 9));
        QVERIFY(WriteFile(Journal(), before + bad + after));
        TBoardRig rig(Folder());
        QCOMPARE(rig.board->SkippedLines(), 1);
        QCOMPARE(rig.board->Table().Count(), 2);
        QVERIFY(!rig.board->Table().Find(Key(7, 7)));
    }

    // Not a journal of ours: a link, symbolic or hard, is not followed (its
    // target stays as it is), a FIFO does not hang the start, a folder is
    // not taken; the status line says so. A link or a FIFO gives way to a
    // new journal.
    void hostileFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("symbolic link") << QStringLiteral("link") << true;
        QTest::newRow("hard link") << QStringLiteral("hard link") << true;
        QTest::newRow("FIFO") << QStringLiteral("fifo") << true;
        QTest::newRow("folder") << QStringLiteral("folder") << false;
    }
    void hostileFiles()
    {
        QFETCH(QString, kind);
        QFETCH(bool, replaced);
        QTemporaryDir other;
        const QString target = other.filePath(QStringLiteral("target"));
        const QByteArray targetText = FormatJournalLine(TConditionEvent::Opened, Example(7, 7));
        QVERIFY(WriteFile(target, targetText));
        const QByteArray journal = QFile::encodeName(Journal());
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(target, Journal()));
        else if (kind == QLatin1String("hard link"))
            QCOMPARE(::link(QFile::encodeName(target).constData(), journal.constData()), 0);
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(journal.constData(), 0664), 0);
        else
            QVERIFY(QDir().mkdir(Journal()));

        TBoardRig rig(Folder());
        QCOMPARE(rig.board->Table().Count(), 0);
        QVERIFY2(rig.board->StatusText().startsWith(QStringLiteral("Board journal not read: ")),
            qPrintable(rig.board->StatusText()));
        rig.Step(QStringLiteral("off 1 9"));
        QCOMPARE(ReadFile(target), targetText);
        struct stat st { };
        QCOMPARE(::lstat(journal.constData(), &st), 0);
        QCOMPARE(S_ISREG(st.st_mode), replaced);
        QCOMPARE(rig.board->StatusText().contains(QStringLiteral("not written")), !replaced);
        if (replaced) {
            TBoardRig again(Folder());
            QCOMPARE(Shown(*again.board->Model()), QStringList { QStringLiteral("1>9 Active r0") });
        }
    }

    // A journal larger than the bound: the start reads the bound, no more.
    void oversizedJournal()
    {
        const QByteArray line = FormatJournalLine(TConditionEvent::Opened, Example(1, 9));
        QVERIFY(WriteFile(Journal(), line));
        QVERIFY(QFile::resize(Journal(), TBoardJournal::kMaxFileSize + 4096)); // zeros after the line
        const TBoardJournal::TReadResult read = TBoardJournal::Read(Journal());
        QVERIFY(read.truncated);
        QCOMPARE(read.entries.size(), size_t(1));
        TBoardRig rig(Folder());
        QVERIFY(rig.board->StatusText().contains(QStringLiteral("the rest not read")));
        QCOMPARE(rig.board->Table().Count(), 1);
        // Started afresh, the journal holds the board and is small again.
        QVERIFY(QFileInfo(Journal()).size() < 1024);
    }

    // The board has a bound; a sender inventing destinations can't pass it.
    void boardFull()
    {
        QByteArray many;
        for (int i = 0; i < TConditionTable::kMaxConditions; ++i)
            many += FormatJournalLine(TConditionEvent::Opened, Example(1 + i / 250, i % 250));
        QVERIFY(WriteFile(Journal(), many));
        TBoardRig rig(Folder());
        QCOMPARE(rig.board->Table().Count(), TConditionTable::kMaxConditions);
        QCOMPARE(rig.Step(QStringLiteral("off 200 9")), QStringLiteral("-"));
        QCOMPARE(rig.board->Refused(), 1);
        QVERIFY(rig.board->StatusText().contains(QStringLiteral("Board full: 1 new condition(s) not shown")));
        // Known conditions still change.
        QCOMPARE(rig.Step(QStringLiteral("on 1 9")), QStringLiteral("clear"));
    }

    // A new journal is the group's to write, whatever the umask: the next
    // operator of the machine carries on with it.
    void groupWritable()
    {
        const mode_t old = ::umask(077);
        {
            TBoardRig rig(Folder());
            rig.Step(QStringLiteral("off 1 9"));
        }
        ::umask(old);
        struct stat st { };
        QCOMPARE(::stat(QFile::encodeName(Journal()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0664));
    }

    // A journal grown by a long run is written anew, and still reads as the
    // board.
    void compaction()
    {
        TBoardRig rig(Folder());
        rig.Step(QStringLiteral("off 2 9"));
        rig.Step(QStringLiteral("ack 2 9"));
        const qint64 line = FormatJournalLine(TConditionEvent::Repeated, *rig.board->Table().Find(Key(2, 9))).size();
        const int repeats = 2 * (int(TConditionBoard::kCompactBytes / line) / 2 + 50);
        for (int i = 0; i < repeats; ++i)
            rig.board->Alarm(Alarm(ecOffLine, 1 + i % 2));
        rig.board->Model()->Flush();
        QVERIFY(QFileInfo(Journal()).size() < TConditionBoard::kCompactBytes);
        TBoardRig again(Folder());
        again.now = rig.now;
        QCOMPARE(again.board->SkippedLines(), 0);
        QCOMPARE(Cells(*again.board->Model()), Cells(*rig.board->Model()));
        QCOMPARE(again.board->Table().Find(Key(1, 9))->repeats, repeats / 2 - 1);
    }

    // Two copies at once (two operators' sessions) on one journal: the one
    // started second does not rewrite it under the first, so what either
    // writes is there at the next start.
    void twoCopiesAtOnce()
    {
        TBoardRig first(Folder());
        first.Step(QStringLiteral("off 1 9"));
        TBoardRig second(Folder());
        QCOMPARE(second.board->Table().Count(), 1);
        QVERIFY(second.board->StatusText().isEmpty());
        first.Step(QStringLiteral("off 3 9"));
        second.Step(QStringLiteral("ack 1 9"));
        second.Step(QStringLiteral("off 2 9"));
        first.Step(QStringLiteral("off 4 9"));
        first.board.reset();
        second.board.reset();
        TBoardRig third(Folder());
        QCOMPARE(third.board->SkippedLines(), 0);
        QCOMPARE(Shown(*third.board->Model()),
            QStringList({ QStringLiteral("4>9 Active r0"), QStringLiteral("2>9 Active r0"), // 2 and 3 at one time
                QStringLiteral("3>9 Active r0"), QStringLiteral("1>9 Active, acknowledged r0 by tester") }));
    }

    // A new log folder takes the board along, joined with a board found
    // there; this board's conditions win.
    void folderMoves()
    {
        QTemporaryDir second;
        {
            TBoardRig there(second.path());
            there.Step(QStringLiteral("off 5 5"));
            there.Step(QStringLiteral("off 1 9"));
            there.Step(QStringLiteral("ack 1 9"));
        }
        TBoardRig rig(Folder());
        rig.Step(QStringLiteral("off 1 9"));
        rig.Step(QStringLiteral("off 2 9"));
        rig.folder = second.path();
        rig.board->FollowFolder(); // by itself within a second
        rig.Step(QStringLiteral("on 2 9"));
        QCOMPARE(Shown(*rig.board->Model()),
            QStringList({ QStringLiteral("1>9 Active r0"), QStringLiteral("5>5 Active r0"),
                QStringLiteral("2>9 Cleared r0") }));
        QCOMPARE(rig.board->JournalPath(), second.filePath(QLatin1String(kBoardJournalName)));
        TBoardRig again(second.path());
        again.now = rig.now;
        QCOMPARE(Cells(*again.board->Model()), Cells(*rig.board->Model()));
    }

    // A folder that can't be written: the board works, and says why it is
    // not kept.
    void folderMissing()
    {
        TBoardRig rig(m_dir->filePath(QStringLiteral("none")));
        QCOMPARE(rig.Step(QStringLiteral("off 1 9")), QStringLiteral("open"));
        QCOMPARE(rig.board->Table().Count(), 1);
        QVERIFY2(rig.board->StatusText().startsWith(QStringLiteral("Board journal not written: ")),
            qPrintable(rig.board->StatusText()));
        // Once it is there, the next change is kept.
        QVERIFY(QDir().mkdir(m_dir->filePath(QStringLiteral("none"))));
        rig.Step(QStringLiteral("off 2 9"));
        QVERIFY(rig.board->StatusText().isEmpty());
        TBoardRig again(m_dir->filePath(QStringLiteral("none")));
        QCOMPARE(again.board->Table().Count(), 2);
    }

    // The filter by source: name or address, case aside, order kept.
    void filterBySource()
    {
        TBoardRig rig(Folder());
        for (const char* step : { "off 1 9", "off 12 9", "off 2 9", "on 12 9" })
            rig.Step(QLatin1String(step));
        TConditionFilterModel filtered;
        filtered.setSourceModel(rig.board->Model());
        QAbstractItemModelTester tester(&filtered, QAbstractItemModelTester::FailureReportingMode::QtTest);
        filtered.SetSourceText(QStringLiteral("NODE 1"));
        QCOMPARE(Shown(filtered), QStringList({ QStringLiteral("1>9 Active r0"), QStringLiteral("12>9 Cleared r0") }));
        filtered.SetSourceText(QStringLiteral("10.0.0.2"));
        QCOMPARE(Shown(filtered), QStringList { QStringLiteral("2>9 Active r0") });
        rig.Step(QStringLiteral("off 21 9"));
        QCOMPARE(Shown(filtered), QStringList({ QStringLiteral("21>9 Active r0"), QStringLiteral("2>9 Active r0") }));
    }
};

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--board-child") == 0)
        return RunChild(argv[2], argv[3]);
    QGuiApplication app(argc, argv);
    TestConditionBoard tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_conditionBoard.moc"
