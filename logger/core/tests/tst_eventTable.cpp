/*
 * Checks the event table model and its parts: sort keys, sorting the grid in place, placing new
 * alarms in a sorted table, the block list that stores the rows, the empty first row, the global
 * Sorting flag, colours and headers. New alarms are checked against a plain reference:
 * ReferenceAdd fills or appends a row, ReferenceSort reorders by the same SortKey texts with
 * std::stable_sort, and SameRows compares table and reference after every alarm without building
 * texts. Randomised tests seed QRandomGenerator from their data row, so every run draws the same
 * alarms. Several tests attach QAbstractItemModelTester, which fails on any inconsistent model
 * signal.
 */
#include "lab/testsupport/qt/akReferenceRows.h"
#include "lab/testsupport/qt/akTestData.h"
#include "logger/core/blockList.h"
#include "logger/core/eventTypes.h"
#include "logger/core/logFormat.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <numeric>

namespace {

TEventRecord Rec(int tag, QByteArray time, QByteArray name = "n")
{
    return { { "", EventTypeName(tag).toLatin1(), time, name, "1.2.3.4", tag >= 2 ? "5.6.7.8" : "--" }, tag };
}

// Alarms with few different texts per column, so most keys tie: prefixes of
// one another, bytes above 127, texts that share their first 19 bytes and
// more, cells over 255 bytes, empty cells.
TEventRecord TieRich(QRandomGenerator& rng)
{
    // The last date is empty, and as text the first sorts before the others because '1' is below
    // '9'.
    static const QByteArrayList dates { "10/1/2007 8:5:3", "9/30/2007 8:5:3", "9/30/2007 23:59:59", "" };
    // Names include prefixes of each other, a byte above 127, two texts equal beyond their first
    // 19 bytes, and 300-byte texts that differ only in a last byte or its absence.
    static const QByteArrayList names { "", "A", "AB", "a", "\xE9", "Hall 7 north wing, rack 12",
        "Hall 7 north wing, rack 3", "Hall 7 north wing, rack 12, left", QByteArray(300, 'n') + "1",
        QByteArray(300, 'n') + "2", QByteArray(300, 'n') };
    static const QByteArrayList sources { "192.168.19.7", "10.0.0.1", "10.0.0.10" };
    static const QByteArrayList destinations { "192.168.19.9", "1.2.3.4" };
    // One of four tags; as in Rec, only tags 2 and 3 get a destination.
    const int tag = int(rng.bounded(4));
    return { { "", EventTypeName(tag).toLatin1(), dates[rng.bounded(dates.size())], names[rng.bounded(names.size())],
                 sources[rng.bounded(sources.size())],
                 tag >= 2 ? destinations[rng.bounded(destinations.size())] : QByteArray("--") },
        tag };
}

// The order the rules give: a new alarm into the empty last row or a new
// one, "#" its place; then every row sorted by its SortKey text, rows with
// equal keys in the order they stood.
void ReferenceAdd(std::vector<TReferenceRow>& rows, const TEventRecord& record)
{
    // An empty last row (number 0) takes the alarm; otherwise a row is appended.
    if (rows.empty() || rows.back().number != 0)
        rows.emplace_back();
    TReferenceRow& row = rows.back();
    // The number is the row's 1-based place at insertion, and it goes with the row through later
    // sorts.
    row.number = uint32_t(rows.size());
    row.tag = record.tag;
    // Reference cells hold columns 1 onward, so cells[0] is the event type, and "#" lives in
    // number.
    for (int c = 1; c < kEventColumnCount; ++c)
        row.cells[size_t(c - 1)] = record.cells[size_t(c)];
}

void ReferenceSort(std::vector<TReferenceRow>& rows, int column, bool ascending)
{
    std::vector<std::pair<QByteArray, TReferenceRow>> keyed;
    for (TReferenceRow& r : rows)
        keyed.emplace_back(column == 0
                ? SortKey(r.number ? FormatRowNumber(int(r.number)) : QByteArray(), TSortKind::Numeric)
                : SortKey(r.cells[size_t(column - 1)], TSortKind::Text),
            std::move(r));
    // Descending swaps the arguments instead of reversing the result, so rows with equal keys keep
    // their order in both directions.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        return ascending ? SortKeyLess(a.first, b.first) : SortKeyLess(b.first, a.first);
    });
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = std::move(keyed[i].second);
}

// Whether the table's rows are these, without making their texts.
bool SameRows(const TEventStore& store, const std::vector<TReferenceRow>& rows)
{
    // The sizes are checked first, so rows[i++] below never runs past the end.
    if (store.Size() != rows.size())
        return false;
    size_t i = 0;
    bool same = true;
    store.Rows().ForEach([&](const TEventStore::TRow& r) {
        const TReferenceRow& e = rows[i++];
        // Once a row differs, same stays false and the later cell compares are skipped.
        same = same && r.number == e.number && r.tag == e.tag;
        for (int c = 1; same && c <= TEventStore::kTextCells; ++c)
            same = store.Cell(r, c)
                == std::string_view(e.cells[size_t(c - 1)].constData(), e.cells[size_t(c - 1)].size());
    });
    return same;
}

// One text per row, so a failing QCOMPARE shows a readable difference.
QByteArrayList Texts(const std::vector<TReferenceRow>& rows)
{
    QByteArrayList out;
    for (const TReferenceRow& r : rows)
        out.append(r.Text());
    return out;
}

} // namespace

class TestEventTable : public QObject {
    Q_OBJECT
private slots:
    void sortKey_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("key");
        const int num = int(TSortKind::Numeric), text = int(TSortKind::Text);
        // Numeric keys are zero-padded to nine digits, so as text they compare like numbers: "07"
        // becomes 000000007.
        QTest::newRow("number") << QByteArray("07") << num << QByteArray("000000007");
        QTest::newRow("blanks at both ends") << QByteArray(" \t100 \r") << num << QByteArray("000000100");
        // Anything that is not a whole number within 32 bits, empty text included, keys as zero.
        QTest::newRow("not a number") << QByteArray("1a") << num << QByteArray("000000000");
        QTest::newRow("empty") << QByteArray() << num << QByteArray("000000000");
        QTest::newRow("too large for 32 bits") << QByteArray("99999999999") << num << QByteArray("000000000");
        // Ten digits already exceed the padding width and stay as they are.
        QTest::newRow("ten digits kept") << QByteArray("1234567890") << num << QByteArray("1234567890");
        // The sign comes before the padding.
        QTest::newRow("negative") << QByteArray("-5") << num << QByteArray("-000000005");
        // A text key is the cell itself, blanks kept.
        QTest::newRow("text unchanged") << QByteArray(" 10/1/2007 ") << text << QByteArray(" 10/1/2007 ");
    }
    void sortKey()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, kind);
        QFETCH(QByteArray, key);
        QCOMPARE(SortKey(text, TSortKind(kind)), key);
    }

    void keyCompare()
    {
        // A prefix sorts first.
        QVERIFY(SortKeyLess("ab", "abc"));
        QVERIFY(SortKeyLess("Z", "\xE9")); // unsigned bytes
        QVERIFY(!SortKeyLess("abc", "abc"));
    }

    void sortGrid_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QByteArrayList>("first"); // the first cells of the column after the sort
        QTest::newRow("# ascending is numeric") << 0 << true << QByteArrayList { "01", "02", "03" };
        // Descending "#" gives 101, 100, 99: compared as plain texts, 99 would lead.
        QTest::newRow("# descending") << 0 << false << QByteArrayList { "101", "100", "99" };
        // Row 50 alone is dated 10/1/2007, and as text it comes before 9/30/2007 because '1' is
        // below '9'.
        QTest::newRow("dates ascending are text")
            << 2 << true << QByteArrayList { "10/1/2007 0:0:0", "9/30/2007 0:0:0", "9/30/2007 0:0:0" };
        QTest::newRow("dates descending") << 2 << false << QByteArrayList { "9/30/2007 0:0:0" };
    }
    void sortGrid()
    {
        TEventTableModel t;
        QAbstractItemModelTester tester(&t, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Alarm i gets number i+1 and tag i % 4, which the loop below checks after the sort.
        for (int i = 0; i < 101; ++i)
            t.AddAlarm(Rec(i % 4, i == 50 ? "10/1/2007 0:0:0" : "9/30/2007 0:0:0"));
        QFETCH(int, column);
        QFETCH(bool, ascending);
        ::SortGrid(t, column, ascending);
        QVERIFY(InOrder(t, column, ascending));
        QVERIFY(t.IsSortedBy(column, ascending));
        QFETCH(QByteArrayList, first);
        QCOMPARE(Column(t, column).mid(0, first.size()), first);
        // Rows travel whole: "#" and tag stay with their texts.
        for (int r = 0; r < t.rowCount(); ++r) {
            const int number = t.CellText(r, 0).toInt();
            // Number 1 was alarm 0, so the tag is (number - 1) % 4 wherever the row ends up.
            QCOMPARE(t.Tag(r), (number - 1) % 4);
            QCOMPARE(t.CellText(r, 1), EventTypeName((number - 1) % 4).toLatin1());
        }
    }

    void selectionFollowsItsRow()
    {
        TEventTableModel t;
        for (int i = 0; i < 10; ++i)
            t.AddAlarm(Rec(2, "t"));
        // Row 2 holds "03".
        const QPersistentModelIndex third(t.index(2, 3));
        ::SortGrid(t, 0, false);
        // Sorting ten rows by "#" descending puts 03 at place 10 - 3 = 7, and the persistent index
        // moves with it.
        QCOMPARE(third.row(), 7);
        QCOMPARE(t.CellText(third.row(), 0), QByteArray("03"));
    }

    // A new alarm in a sorted table lands where a full sort would put it,
    // ties included: after every alarm the table is in the order the rules
    // give, and a sort by another column keeps the rows of equal keys in
    // the order they stood. From an empty table, and from a loaded day of
    // some blocks of rows, whose bad lines left empty rows (the first alarms
    // fill them).
    void newAlarmKeepsTheOrder_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<bool>("loaded");
        for (int c = 0; c < kEventColumnCount; ++c) {
            for (const bool ascending : { true, false }) {
                for (const bool loaded : { false, true })
                    QTest::addRow("column %d %s%s", c, ascending ? "ascending" : "descending",
                        loaded ? ", loaded with empty rows" : "")
                        << c << ascending << loaded;
            }
        }
    }
    void newAlarmKeepsTheOrder()
    {
        QFETCH(int, column);
        QFETCH(bool, ascending);
        QFETCH(bool, loaded);
        TEventTableModel t;
        QAbstractItemModelTester tester(&t, QAbstractItemModelTester::FailureReportingMode::QtTest);
        std::vector<TReferenceRow> expected;
        // Seed from the data row; for example column 2, descending, loaded gives 2*4 + 0 + 1 = 9,
        // so each case is distinct and repeatable.
        QRandomGenerator rng(uint32_t(column * 4 + ascending * 2 + loaded));
        if (loaded) {
            // Some blocks of rows, so places are found across blocks too.
            QByteArray file;
            for (int i = 0; i < 700; ++i) {
                TEventRecord r = TieRich(rng);
                r.cells[0] = FormatRowNumber(i + 1);
                // Every 90th line from 3 on is broken: i = 3, 93, …, 633, eight lines, which is
                // why 692 of the 700 load.
                file += i % 90 == 3 ? QByteArray("bad line") : CommaText(r.cells);
                file += "\r\n";
            }
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("day.log"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file);
            f.close();
            QCOMPARE(LoadLogFile(path, t), 692);
            // ReferenceRows builds the expected rows from the same file bytes.
            expected = ReferenceRows(file);
        }
        ::SortGrid(t, column, ascending);
        ReferenceSort(expected, column, ascending);
        // An empty table still has its one empty row, so it is compared with a single default
        // reference row.
        QCOMPARE(Texts(StoreRows(t.Store())), Texts(expected.empty() ? std::vector<TReferenceRow>(1) : expected));

        for (int i = 0; i < 150; ++i) {
            const TEventRecord record = TieRich(rng);
            // AddAlarm returns the row it put the alarm in, checked below by its source name.
            const int row = t.AddAlarm(record);
            ::SortGrid(t, column, ascending); // as a new alarm is handled; nothing left to do
            ReferenceAdd(expected, record);
            ReferenceSort(expected, column, ascending);
            // SameRows is the fast check; the text comparison runs only on a mismatch, to show the
            // difference.
            if (!SameRows(t.Store(), expected))
                QCOMPARE(Texts(StoreRows(t.Store())), Texts(expected));
            QCOMPARE(t.CellText(row, colSourceName), record.cells[colSourceName]);
        }
        // 692 loaded plus 150 added.
        QCOMPARE(t.AlarmCount(), loaded ? 842 : 150);

        // For example, column 4 gives 1; sorting another column the other way must keep equal keys
        // in the order the last sort left them.
        const int other = (column + 3) % kEventColumnCount;
        ::SortGrid(t, other, !ascending);
        ReferenceSort(expected, other, !ascending);
        QCOMPARE(Texts(StoreRows(t.Store())), Texts(expected));
    }

    // "#" keys compare as their nine-digit texts, also from ten digits on.
    void numberKeys_data()
    {
        QTest::addColumn<uint>("a");
        QTest::addColumn<uint>("b");
        QTest::newRow("empty before one") << 0u << 1u;
        QTest::newRow("99 before 100") << 99u << 100u;
        QTest::newRow("nine digits") << 5u << 999999999u;
        // "100000000" is a prefix of "1000000000", so the nine-digit key comes first.
        QTest::newRow("ten digits after nine starting lower") << 100000000u << 1000000000u;
        // "999999999" is above "1000000000" byte for byte, so here the ten-digit number sorts
        // first.
        QTest::newRow("ten digits before nine starting higher") << 999999999u << 1000000000u;
        QTest::newRow("equal") << 1000000000u << 1000000000u;
    }
    void numberKeys()
    {
        QFETCH(uint, a);
        QFETCH(uint, b);
        auto key = [](uint n) { return SortKey(n ? FormatRowNumber(int(n)) : QByteArray(), TSortKind::Numeric); };
        // Both directions are compared, so equal numbers must be less in neither.
        QCOMPARE(NumberKeyLess(a, b), SortKeyLess(key(a), key(b)));
        QCOMPARE(NumberKeyLess(b, a), SortKeyLess(key(b), key(a)));
    }

    // Inserts at the front, the back and anywhere, across block splits.
    void blockListMatchesAVector_data()
    {
        QTest::addColumn<int>("where"); // 0 front, 1 back, 2 random
        QTest::newRow("front") << 0;
        QTest::newRow("back") << 1;
        QTest::newRow("anywhere") << 2;
    }
    void blockListMatchesAVector()
    {
        QFETCH(int, where);
        TBlockList<int> list;
        std::vector<int> plain;
        QRandomGenerator rng(where);
        for (int i = 0; i < 3000; ++i) {
            // Random places range from 0 up to and including the size, so appends happen too.
            const size_t at = where == 0 ? 0 : where == 1 ? plain.size() : rng.bounded(int(plain.size()) + 1);
            list.insert(at, i);
            plain.insert(plain.begin() + std::ptrdiff_t(at), i);
        }
        QCOMPARE(list.size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i)
            QCOMPARE(list[i], plain[i]);
        QCOMPARE(list.back(), plain.back());
        std::vector<int> copy = plain;
        // assign replaces the contents with the vector, and ForEach must then visit the values in
        // order.
        list.assign(std::move(copy));
        std::vector<int> walked;
        list.ForEach([&](int v) { walked.push_back(v); });
        QCOMPARE(walked, plain);
        // Insert at 700, then pop_back; the vector does the same below.
        list.insert(700, -1);
        QCOMPARE(list[700], -1);
        QCOMPARE(list[701], plain[700]);
        list.pop_back();
        plain.insert(plain.begin() + 700, -1);
        plain.pop_back();
        QCOMPARE(list.size(), plain.size());
        QCOMPARE(list.back(), plain.back());

        // In order, with runs of equal values, over blocks of any fill.
        std::vector<uint32_t> order(plain.size());
        std::iota(order.begin(), order.end(), 0u);
        // Values compare by a / 7, so runs of up to seven values tie and must keep their order.
        auto byWeek = [](int a, int b) { return a / 7 < b / 7; };
        std::stable_sort(
            order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return byWeek(plain[a], plain[b]); });
        // order[i] names the old position whose value moves to place i, as the sorted vector built
        // below shows.
        list.Reorder(order);
        std::vector<int> sorted;
        for (const uint32_t from : order)
            sorted.push_back(plain[from]);
        for (size_t i = 0; i < sorted.size(); ++i)
            QCOMPARE(list[i], sorted[i]);
        // UpperBound must match std::upper_bound, and inserting at that place keeps the list
        // sorted while its blocks split.
        for (int v = -10; v < 3010; v += 3) {
            const size_t expected = size_t(std::upper_bound(sorted.begin(), sorted.end(), v, byWeek) - sorted.begin());
            QCOMPARE(list.UpperBound(v, byWeek), expected);
            list.insert(expected, v); // keeps the order, splits blocks
            sorted.insert(sorted.begin() + std::ptrdiff_t(expected), v);
        }
        QCOMPARE(list.size(), sorted.size());
        for (size_t i = 0; i < sorted.size(); ++i)
            QCOMPARE(list[i], sorted[i]);
    }

    void emptyRowTakesTheFirstAlarm()
    {
        TEventTableModel t;
        // A new table shows one empty row.
        QCOMPARE(t.rowCount(), 1);
        QVERIFY(t.RowEmpty(0));
        // The first alarm fills that row, returned as row 0, instead of adding one, and is
        // numbered "01".
        QCOMPARE(t.AddAlarm(Rec(1, "t")), 0);
        QCOMPARE(t.rowCount(), 1);
        QCOMPARE(t.CellText(0, 0), QByteArray("01"));
        t.AddAlarm(Rec(1, "t"));
        QCOMPARE(t.CellText(1, 0), QByteArray("02"));
        // Clear returns to one empty row with tag 0.
        t.Clear();
        QCOMPARE(t.rowCount(), 1);
        QVERIFY(t.RowEmpty(0));
        QCOMPARE(t.Tag(0), 0);
    }

    void sortWhileSortingIsSkipped()
    {
        TEventTableModel t;
        for (int i = 0; i < 3; ++i)
            t.AddAlarm(Rec(0, "t"));
        // While the global Sorting flag is set, SortGrid leaves the order as it is.
        Sorting = true;
        ::SortGrid(t, 0, false);
        Sorting = false;
        QCOMPARE(Column(t, 0), (QByteArrayList { "01", "02", "03" }));
        ::SortGrid(t, 0, false);
        QCOMPARE(Column(t, 0), (QByteArrayList { "03", "02", "01" }));
        // After a real sort the flag is clear again.
        QVERIFY(!Sorting);
    }

    void colors()
    {
        TEventTableModel t;
        QAbstractItemModelTester tester(&t, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int tag = 0; tag < 4; ++tag)
            t.AddAlarm(Rec(tag, "t"));
        for (int r = 0; r < 4; ++r) {
            // The "#" column has no foreground colour; every other cell takes its tag's colour,
            // and row r holds tag r.
            QCOMPARE(t.data(t.index(r, 0), Qt::ForegroundRole), QVariant());
            for (int c = 1; c < kEventColumnCount; ++c)
                QCOMPARE(t.data(t.index(r, c), Qt::ForegroundRole).value<QBrush>().color(), EventColor(r));
        }
        // Tag 2 shows red by default.
        QCOMPARE(t.data(t.index(2, 1), Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 0, 0));
        QCOMPARE(t.headerData(0, Qt::Horizontal, Qt::ForegroundRole), QVariant());

        QSignalSpy changed(&t, &QAbstractItemModel::dataChanged);
        // EventTypeTable is global, so the old colour is put back at the end for later tests.
        const uint32_t old = EventTypeTable[2].Color;
        EventTypeTable[2].Color = 0xFF0000u; // blue
        t.ApplyColors();
        // ApplyColors sends a single dataChanged signal.
        QCOMPARE(changed.size(), 1);
        // 0xFF0000 shows as (0, 0, 255), so the stored value holds red in its low byte.
        QCOMPARE(t.data(t.index(2, 3), Qt::ForegroundRole).value<QBrush>().color(), QColor(0, 0, 255));
        EventTypeTable[2].Color = old;
    }

    void headers()
    {
        TEventTableModel t;
        // The captions in column order, each of them bold.
        const QStringList captions { "#", "Event type", "Event Date/Time", "Source Name", "Source IP",
            "Destination IP" };
        for (int c = 0; c < kEventColumnCount; ++c) {
            QCOMPARE(t.headerData(c, Qt::Horizontal).toString(), captions[c]);
            QVERIFY(t.headerData(c, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
        }
        // Cells are not editable.
        QVERIFY(!(t.flags(t.index(0, 1)) & Qt::ItemIsEditable));
    }
};

QTEST_MAIN(TestEventTable)
#include "tst_eventTable.moc"
