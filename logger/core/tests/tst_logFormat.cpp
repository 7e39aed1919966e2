/*
 * Tests the event log format: daily file names, writing and splitting comma text, splitting lines,
 * and loading a log into the event table. Lines appended with AppendLogLine are read back through
 * LoadLogFile, and each table row is flattened to its cell texts plus its tag for comparison. A
 * one-pass reader is checked against the reference rows of the same bytes, whether it reads the
 * file or gets the bytes in pieces of many sizes. The last tests cover missing, unreadable and
 * blocked files, and a disk that fills in the middle of a line.
 */
#include "lab/testsupport/qt/akReferenceRows.h"
#include "logger/core/eventTableModel.h"
#include "logger/core/logFormat.h"
#include "logger/core/logReader.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using Fields = std::array<QByteArray, kEventColumnCount>;
// Registers the six-field array so QTest data rows can carry it as a column type.
Q_DECLARE_METATYPE(Fields)

namespace {
using ByteList = QList<QByteArray>;

// Copies what SplitCommaText yields into a QList, so QCOMPARE can compare it with a ByteList from
// the data table.
ByteList Split(QByteArrayView line)
{
    ByteList out;
    for (const QByteArray& f : SplitCommaText(line))
        out.append(f);
    return out;
}

// Truncates first, so each data row reads only its own bytes and nothing left by an earlier row.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Reduces rows to their text form, so two row sets compare as plain byte lists.
QByteArrayList Texts(const std::vector<TReferenceRow>& rows)
{
    QByteArrayList out;
    for (const TReferenceRow& r : rows)
        out.append(r.Text());
    return out;
}

// The reader fed the bytes in pieces of a given size, as reads may come.
std::vector<TReferenceRow> ReadInPieces(const QByteArray& bytes, qsizetype piece)
{
    TEventStore store;
    TLogReader reader(store);
    // Stops early once the reader reports Ended, as a zero byte ends the text. For example, 10
    // bytes in pieces of 4 are handed over at offsets 0, 4 and 8, and the last piece is 2 bytes.
    for (qsizetype at = 0; at < bytes.size() && !reader.Ended(); at += piece) {
        const qsizetype n = std::min(piece, bytes.size() - at);
        // Room is asked for a whole piece even when fewer bytes remain. Took then passes on only
        // the n bytes actually copied.
        std::memcpy(reader.Room(piece), bytes.constData() + at, size_t(n));
        reader.Took(n);
    }
    // Finish is needed for a last line with no line end, which would otherwise never become a row.
    reader.Finish();
    return StoreRows(store);
}

// One well-formed six-field line, placed around bad lines so the rows on either side can be
// checked.
const QByteArray kGood = "01,Off-Line,\"4/30/2007 8:5:3\",\"Peer A\",192.168.19.7,192.168.19.9";
} // namespace

class TestLogFormat : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void fileName_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("name");
        // The name is "akEvent_" plus a two-digit year, month and day. 30 April 2007 gives 070430,
        // and 2 January 2000 gives 000102 with zeros kept.
        QTest::newRow("example day") << QDate(2007, 4, 30) << "akEvent_070430.log";
        QTest::newRow("year 2000, padded") << QDate(2000, 1, 2) << "akEvent_000102.log";
        QTest::newRow("year 2026") << QDate(2026, 12, 10) << "akEvent_261210.log";
    }
    void fileName()
    {
        QFETCH(QDate, date);
        QFETCH(QString, name);
        QCOMPARE(LogFileName(date), name);
        // The path is the folder, a slash and the same name.
        QCOMPARE(LogFilePath(QStringLiteral("/x/log"), date), QStringLiteral("/x/log/") + LogFileName(date));
    }

    void commaText_data()
    {
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<QByteArray>("line");
        // The time and "Peer A" are quoted because they contain a space; the number and the
        // addresses are not.
        QTest::newRow("example alarm") << Fields { "01", "Off-Line", "4/30/2007 8:5:3", "Peer A", "192.168.19.7",
            "192.168.19.9" } << QByteArray("01,Off-Line,\"4/30/2007 8:5:3\",\"Peer A\",192.168.19.7,192.168.19.9");
        QTest::newRow("names with a space are quoted") << Fields { "02", "Cold Start", "1/1/2007 0:0:0", "x", "1.2.3.4",
            "--" } << QByteArray("02,\"Cold Start\",\"1/1/2007 0:0:0\",x,1.2.3.4,--");
        // A field with a quote, a comma or a control byte is quoted, and a quote inside it is
        // doubled. An empty last field leaves nothing after the final comma.
        QTest::newRow("quote, comma, control byte, empty")
            << Fields { "03", "On-Line", "d", "a\"b,c", "\t", "" } << QByteArray("03,On-Line,d,\"a\"\"b,c\",\"\t\",");
        QTest::newRow("empty name gives two commas")
            << Fields { "04", "On-Line", "d", "", "s", "t" } << QByteArray("04,On-Line,d,,s,t");
    }
    void commaText()
    {
        QFETCH(Fields, fields);
        QFETCH(QByteArray, line);
        QCOMPARE(CommaText(fields), line);
    }

    void splitFields_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<ByteList>("fields");
        QTest::newRow("plain") << QByteArray("a,b,c") << ByteList { "a", "b", "c" };
        QTest::newRow("quoted with doubled quote")
            << QByteArray("\"a \"\"q\"\",b\",c") << ByteList { "a \"q\",b", "c" };
        // Outside quotes a blank separates fields, so "Peer A" unquoted becomes two fields.
        QTest::newRow("unquoted field ends at a space") << QByteArray("Peer A,x") << ByteList { "Peer", "A", "x" };
        QTest::newRow("blanks around commas skipped") << QByteArray("  a ,  b") << ByteList { "a", "b" };
        QTest::newRow("two commas give an empty field") << QByteArray("a,,b") << ByteList { "a", "", "b" };
        QTest::newRow("last comma adds an empty field") << QByteArray("a,b,") << ByteList { "a", "b", "" };
        // A trailing comma adds an empty field, but only if nothing but blanks follows it.
        QTest::newRow("comma then blanks at the end adds none") << QByteArray("a, ") << ByteList { "a" };
        QTest::newRow("empty line") << QByteArray("") << ByteList {};
        QTest::newRow("blanks only") << QByteArray("   \t") << ByteList {};
        QTest::newRow("open quote runs to the end") << QByteArray("a,\"b,c") << ByteList { "a", "b,c" };
        QTest::newRow("text after a closing quote starts a field")
            << QByteArray("\"a\"b,c") << ByteList { "a", "b", "c" };
        // The length 6 keeps the zero byte inside the array; splitting stops there, so ",c" is
        // dropped.
        QTest::newRow("zero byte ends the line") << QByteArray("a,b\0,c", 6) << ByteList { "a", "b" };
        QTest::newRow("single bytes kept") << QByteArray("\xE9t\xE9") << ByteList { "\xE9t\xE9" };
    }
    void splitFields()
    {
        QFETCH(QByteArray, line);
        QFETCH(ByteList, fields);
        QCOMPARE(Split(line), fields);
    }

    void splitLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<ByteList>("lines");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << ByteList { "a", "b" };
        QTest::newRow("LF") << QByteArray("a\nb\n") << ByteList { "a", "b" };
        QTest::newRow("CR") << QByteArray("a\rb\r") << ByteList { "a", "b" };
        QTest::newRow("last line without end") << QByteArray("a\r\nb") << ByteList { "a", "b" };
        QTest::newRow("empty lines kept") << QByteArray("a\n\n\r\nb") << ByteList { "a", "", "", "b" };
        // CR after LF starts a new end, not one pair, so "a\n\rb" holds an empty line between a
        // and b.
        QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << ByteList { "a", "", "b" };
        QTest::newRow("zero byte ends the text") << QByteArray("a\nb\0c\nd", 7) << ByteList { "a", "b" };
        QTest::newRow("empty") << QByteArray() << ByteList {};
    }
    void splitLines()
    {
        QFETCH(QByteArray, text);
        QFETCH(ByteList, lines);
        ByteList got;
        // The view may point into the text, so each line is copied before it is kept.
        SplitLines(text, [&](QByteArrayView l) { got.append(l.toByteArray()); });
        QCOMPARE(got, lines);
    }

    // What is written comes back, "#" aside, which follows the line position.
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("comma") << QByteArray("a,b");
        QTest::newRow("quote") << QByteArray("say \"hi\"");
        QTest::newRow("leading blanks") << QByteArray("   lead");
        QTest::newRow("trailing blank") << QByteArray("trail ");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("only a quote") << QByteArray("\"");
        QTest::newRow("Latin-1 bytes") << QByteArray("Halle \xC4\xD6\xDC\xFF");
        QTest::newRow("39 characters") << QByteArray(39, 'n');
    }
    void roundTrip()
    {
        QFETCH(QByteArray, name);
        const QString path = m_dir.filePath(QStringLiteral("rt.log"));
        // AppendLogLine adds to an existing file, so the file left by the previous data row is
        // removed first.
        QFile::remove(path);
        const Fields first { "07", "Off-Line", "4/30/2007 8:5:3", name, "192.168.19.7", "192.168.19.9" };
        const Fields second { "08", "Warm Start", "5/1/2007 23:59:59", name, "10.0.0.1", "--" };
        QVERIFY(AppendLogLine(path, first));
        QVERIFY(AppendLogLine(path, second));
        TEventTableModel table;
        QCOMPARE(LoadLogFile(path, table), 2);
        QCOMPARE(table.rowCount(), 2);
        // Column 0 is skipped here: the written "07" and "08" are not kept on load.
        for (int c = 1; c < kEventColumnCount; ++c) {
            QCOMPARE(table.CellText(0, c), first[size_t(c)]);
            QCOMPARE(table.CellText(1, c), second[size_t(c)]);
        }
        // The first column is renumbered by line position, 01 and 02.
        QCOMPARE(table.CellText(0, 0), QByteArray("01"));
        QCOMPARE(table.CellText(1, 0), QByteArray("02"));
        // The tag follows the type name: Off-Line loads as 2 and Warm Start as 1.
        QCOMPARE(table.Tag(0), 2);
        QCOMPARE(table.Tag(1), 1);
    }

    void exampleLineBytes()
    {
        const QString path = m_dir.filePath(QStringLiteral("ex.log"));
        QFile::remove(path);
        QVERIFY(AppendLogLine(path, { "01", "Off-Line", "4/30/2007 8:5:3", "Peer A", "192.168.19.7", "192.168.19.9" }));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Exact bytes on disk: quoted fields as in CommaText, and each line ends in CR LF.
        QCOMPARE(f.readAll(), QByteArray("01,Off-Line,\"4/30/2007 8:5:3\",\"Peer A\",192.168.19.7,192.168.19.9\r\n"));
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("count");
        QTest::addColumn<ByteList>("rows"); // per row: "#|type|time|name|src|dst|tag"
        const QByteArray l1 = "01,Off-Line,\"4/30/2007 8:5:3\",\"Peer A\",192.168.19.7,192.168.19.9";
        const QByteArray l2 = "02,\"Cold Start\",\"4/30/2007 9:0:0\",B,192.168.19.8,1.1.1.1";
        const QByteArray l3 = "03,On-Line,\"4/30/2007 9:0:1\",C,192.168.19.9,192.168.19.7";
        // Cold Start keeps tag 0 and shows "--" as its destination, though the line holds 1.1.1.1.
        const ByteList three { "01|Off-Line|4/30/2007 8:5:3|Peer A|192.168.19.7|192.168.19.9|2",
            "02|Cold Start|4/30/2007 9:0:0|B|192.168.19.8|--|0",
            "03|On-Line|4/30/2007 9:0:1|C|192.168.19.9|192.168.19.7|3" };
        QTest::newRow("CR LF") << l1 + "\r\n" + l2 + "\r\n" + l3 + "\r\n" << 3 << three;
        QTest::newRow("LF") << l1 + "\n" + l2 + "\n" + l3 + "\n" << 3 << three;
        QTest::newRow("CR") << l1 + "\r" + l2 + "\r" + l3 << 3 << three;
        // A line with five fields still takes a row, but an empty one with tag 0, and it is not
        // counted, so 2 of 3 lines load.
        QTest::newRow("five fields leave the row empty") << l1 + "\r\n02,On-Line,x,y,z\r\n" + l3 + "\r\n"
                                                         << 2 << ByteList { three[0], "||||||0", three[2] };
        QTest::newRow("unknown name: code 0 and --")
            << QByteArray("09,\"Alarm X\",t,n,1.2.3.4,5.6.7.8\r\n") << 1 << ByteList { "01|Alarm X|t|n|1.2.3.4|--|0" };
        // A CR inside quotes still ends the line, so both halves lack six fields and give two
        // empty rows.
        QTest::newRow("name with CR splits, neither piece loads")
            << QByteArray("01,Off-Line,t,\"a\r\nb\",s,d\r\n") << 0 << ByteList { "||||||0", "||||||0" };
        // An empty file loads 0 lines but the table keeps one empty row.
        QTest::newRow("empty file keeps one empty row") << QByteArray() << 0 << ByteList { "||||||0" };
    }
    void load()
    {
        const QString path = m_dir.filePath(QStringLiteral("load.log"));
        QFETCH(QByteArray, file);
        QFETCH(int, count);
        WriteFile(path, file);
        TEventTableModel table;
        // Checks the model's signals and consistency throughout the load, reporting any breach as
        // a test failure.
        QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(LoadLogFile(path, table), count);
        QFETCH(ByteList, rows);
        QCOMPARE(table.rowCount(), rows.size());
        for (int r = 0; r < rows.size(); ++r) {
            QByteArray got;
            for (int c = 0; c < kEventColumnCount; ++c)
                got += table.CellText(r, c) + '|';
            got += QByteArray::number(table.Tag(r));
            QCOMPARE(got, rows[r]);
        }
    }

    // Every kind of line the rules know, good and bad, read by the one-pass
    // reader: the rows are those of the plain reading of the rules, whether
    // the bytes come from the file or in pieces of any size (lines and CR LF
    // cut anywhere, a line longer than a whole read).
    void readerKeepsTheLineRules_data()
    {
        QTest::addColumn<QByteArray>("file");
        // A quoted cell of more than 300 bytes, over the 255-byte bound named in the data row
        // below.
        const QByteArray longName = "\"" + QByteArray(300, 'n') + " x\"";
        // A cell of 3 << 20 bytes, that is 3 MiB, makes one line longer than a single read.
        const QByteArray overlong = "02,On-Line,t,\"" + QByteArray(3 << 20, 'o') + "\",s,d";
        QTest::newRow("every kind of bad line") << kGood + "\r\n" //
                + "02,On-Line,x,y,z\r\n" // five fields
                + "03,On-Line,a,b,c,d,e\r\n" // seven
                + "04,Off-Line,\"open quote,runs,to,the,end\r\n" //
                + "05,Off-Line,\"t\"x,n,s,d\n" // text after a closing quote is a field
                + "06,\"Cold Start\",\"a \"\"q\"\" b\",n,s,d\r" // doubled quotes
                + "   \t \r\n" // blanks only
                + "\n" // empty
                + "07,On-Line,t,n,s,\r\n" // a last comma adds an empty field
                + "08,On-Line,t,n,s, \r\n" // a comma then a blank adds none
                + "09 , On-Line ,t,  n,s,d\r\n" // blanks around fields
                + "10,Alarm X,t,n,s,d\r\n" // an unquoted space splits
                + "11,\"Alarm X\",t,n,s,5.6.7.8\r\n" // unknown name: code 0, "--"
                + "12,Off-Line,t," + longName + ",s,d\r\n" // a cell over 255 bytes
                + overlong + "\r\n" // longer than a read
                + QByteArray(2 << 20, 'x') + "\r\n" // longer than a read, one field
                + "13,Off-Line,t,\xE9\xFF,s,d\r\n" // single bytes kept
                + "\"\",\"\",\"\",\"\",\"\",\"\"\r\n" // six empty fields
                + "14,On-Line,t,n,s,\"d"; // the last line without its end, an open quote
        // The length 23 keeps the zero byte after "n" inside the array. That byte ends the text,
        // so the kGood after it is never read.
        QTest::newRow("zero byte ends the text")
            << kGood + QByteArray("\r\n02,On-Line,t,n\0,s,d\r\n", 23) + kGood + "\r\n";
        QTest::newRow("zero byte right after a line end") << kGood + QByteArray("\r\n\0", 3) + kGood;
        QTest::newRow("zero byte first") << QByteArray("\0", 1) + kGood;
        QTest::newRow("line ends of every kind")
            << kGood + "\r" + kGood + "\n" + kGood + "\r\n" + kGood + "\n\r" + kGood;
        QTest::newRow("CR at the very end") << kGood + "\r";
        QTest::newRow("no line end at all") << kGood;
        QTest::newRow("empty") << QByteArray();
    }
    void readerKeepsTheLineRules()
    {
        QFETCH(QByteArray, file);
        // The expected rows come from the reference reading of the same bytes, not from the reader
        // under test.
        const QByteArrayList expected = Texts(ReferenceRows(file));
        const QString path = m_dir.filePath(QStringLiteral("rules.log"));
        WriteFile(path, file);
        TEventTableModel table;
        const int count = LoadLogFile(path, table);
        // A row whose text starts with '|' has an empty first cell. Those rows are the rejected
        // lines, so LoadLogFile counts only the other rows.
        QCOMPARE(
            count, int(std::count_if(expected.begin(), expected.end(), [](auto& t) { return !t.startsWith('|'); })));
        QByteArrayList loaded = Texts(StoreRows(table.Store()));
        // With nothing expected, the table still keeps a single empty row, just as after an empty
        // file.
        if (expected.isEmpty())
            QCOMPARE(loaded, QByteArrayList { TReferenceRow().Text() }); // at least one row
        else
            QCOMPARE(loaded, expected);
        // Small pieces cut CR LF pairs and quoted fields at every position; 4093 is large but not
        // a power of two.
        for (const qsizetype piece : { 1, 2, 3, 7, 64, 4093 })
            QVERIFY2(
                Texts(ReadInPieces(file, piece)) == expected, qPrintable(QStringLiteral("pieces of %1").arg(piece)));
    }

    void loadMissingAndUnreadable()
    {
        TEventTableModel table;
        // Two rows are added first so that the table being reset to a single empty row can be
        // seen.
        table.AddAlarm({ { "", "On-Line", "t", "n", "s", "d" }, 3 });
        table.AddAlarm({ { "", "On-Line", "t", "n", "s", "d" }, 3 });
        QCOMPARE(table.rowCount(), 2);
        // A missing file is no error: it returns 0 and leaves one empty row.
        QCOMPARE(LoadLogFile(m_dir.filePath(QStringLiteral("none.log")), table), 0);
        QCOMPARE(table.rowCount(), 1);
        QVERIFY(table.RowEmpty(0));

        // A directory in the file's place can't be read, even by root.
        const QString blocked = m_dir.filePath(QStringLiteral("blocked.log"));
        QVERIFY(QDir().mkpath(blocked));
        table.AddAlarm({ { "", "On-Line", "t", "n", "s", "d" }, 3 });
        table.AddAlarm({ { "", "On-Line", "t", "n", "s", "d" }, 3 });
        QString error;
        // An unreadable path returns -1 with an error text, and the table is still reset to one
        // empty row.
        QCOMPARE(LoadLogFile(blocked, table, &error), -1);
        QVERIFY(!error.isEmpty());
        QCOMPARE(table.rowCount(), 1);
        QVERIFY(!AppendLogLine(blocked, { "01", "a", "b", "c", "d", "e" }));
        // A line is not written when its folder does not exist; the test expects false.
        QVERIFY(!AppendLogLine(m_dir.filePath(QStringLiteral("missing/dir/x.log")), { "01", "a", "b", "c", "d", "e" }));
        // A pipe in the file's place (another user's, in a shared folder)
        // is refused at once, not waited on.
        const QString pipe = m_dir.filePath(QStringLiteral("pipe.log"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        error.clear();
        QCOMPARE(LoadLogFile(pipe, table, &error), -1);
        // The error text names the path that failed.
        QVERIFY(error.contains(pipe));
        QCOMPARE(table.rowCount(), 1);
        // A line that does not reach the disk is no success.
        if (QFileInfo::exists(QStringLiteral("/dev/full")))
            QVERIFY(!AppendLogLine(QStringLiteral("/dev/full"), { "01", "a", "b", "c", "d", "e" }));
    }

    // The disk fills in the middle of a line (a file size limit stands for
    // it): the half line is cut off again, and once there is room the next
    // alarm starts a line of its own that loads.
    void fullDiskMidLine()
    {
        const QString path = m_dir.filePath(QStringLiteral("full.log"));
        QFile::remove(path);
        const Fields first { "01", "Off-Line", "4/30/2007 8:5:3", "Peer A", "192.168.19.7", "192.168.19.9" };
        QVERIFY(AppendLogLine(path, first));
        const qint64 size = QFileInfo(path).size();

        // With SIGXFSZ ignored, a write past the file size limit fails instead of killing the test
        // process.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved {};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
        rlimit small = saved;
        // Only 20 bytes of room are left, fewer than the next line needs, so the write stops
        // partway through it.
        small.rlim_cur = rlim_t(size + 20); // room for part of the next line only
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        const bool written
            = AppendLogLine(path, { "02", "On-Line", "4/30/2007 8:5:4", "Peer B", "10.0.0.1", "10.0.0.2" });
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(!written);
        // The size is back where it was, so the partly written line was cut off again.
        QCOMPARE(QFileInfo(path).size(), size);

        QVERIFY(AppendLogLine(path, { "03", "Warm Start", "4/30/2007 8:5:5", "Peer C", "10.0.0.3", "--" }));
        TEventTableModel table;
        // Only the first and third lines are there, and both load whole. The third is row 1,
        // tagged 1 for Warm Start.
        QCOMPARE(LoadLogFile(path, table), 2);
        QCOMPARE(table.rowCount(), 2);
        QCOMPARE(table.CellText(1, 3), QByteArray("Peer C"));
        QCOMPARE(table.Tag(1), 1);
    }
};

// Runs the tests under a core application without a GUI, since only the table model is used and
// nothing is shown.
QTEST_GUILESS_MAIN(TestLogFormat)
#include "tst_logFormat.moc"
