/*
 * Tests the alarm-log viewer window against a small day file in a temporary folder: that it opens
 * in file order, how clicks on the header sort it, that the grid can scroll to every row through
 * sorting, reloads and filtering, that a reload reads the file again, and what happens when the
 * path can't be read. initTestCase points the machine settings and the day file into the temporary
 * folder once. init then rewrites the day file before every test, so each test starts from the
 * same five lines.
 */
#include "lab/testsupport/qt/akTestData.h"
#include "lab/testsupport/qt/modalAnswerer.h"
#include "logger/core/akSettings.h"
#include "logger/core/logFormat.h"
#include "logger/eventGrid.h"
#include "logger/frmMain.h"
#include "logger/frmViewLog.h"
#include "logger/gridFilter.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Five lines, one of them malformed. The first fields (3, 1, 2, 9) and the dates don't follow the
// line order, so a sorted table can be told apart from file order.
const QByteArray kDay = "3,On-Line,\"9/30/2007 1:0:0\",m,10.0.0.2,1.1.1.1\r\n"
                        "1,Off-Line,\"10/1/2007 1:0:0\",z,10.0.0.9,1.1.1.2\r\n"
                        "2,\"Cold Start\",\"1/5/2007 1:0:0\",a,10.0.0.1,--\r\n"
                        "broken,line\r\n"
                        "9,\"Warm Start\",\"2/2/2007 1:0:0\",b,10.0.0.3,--\r\n";

} // namespace

class TestViewer : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Day file for 2007-10-01, named by LogFileName inside m_dir.
    QString m_path;

private slots:
    void initTestCase()
    {
        // Settings go to a file in the temporary folder; headerClicks checks afterwards that this
        // file was never created.
        qputenv("KORVEL_MACHINE_SETTINGS", m_dir.filePath(QStringLiteral("machine.ini")).toLocal8Bit());
        m_path = m_dir.filePath(LogFileName(QDate(2007, 10, 1)));
    }
    void init()
    {
        QFile f(m_path);
        // Truncate drops the line that reloadShowsTheFileAgain appends, so later tests see only
        // kDay.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(kDay);
    }

    void opensInFileOrder()
    {
        TfmViewLog viewer(QDate(2007, 10, 1), m_path);
        // The tester checks the model's signals and structure for as long as the viewer lives and
        // reports any breach as a QtTest failure.
        QAbstractItemModelTester tester(viewer.EventModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(viewer.windowTitle(),
            QStringLiteral("Alarm Log Viewer - ") + QLocale().toString(QDate(2007, 10, 1), QLocale::ShortFormat));
        // Four events from five rows: the broken line gets a row but is not counted.
        QCOMPARE(viewer.lbRecords->text(), QStringLiteral("4 alarm event(s)"));
        // Column 0 numbers rows by their place in the file, with two digits, and leaves the broken
        // line blank, whatever the first field of each line says.
        QCOMPARE(Column(*viewer.EventModel(), 0), (QByteArrayList { "01", "02", "03", "", "05" }));
        QCOMPARE(Column(*viewer.EventModel(), 3), (QByteArrayList { "m", "z", "a", "", "b" }));
        QCOMPARE(viewer.btnReload->text(), QStringLiteral("Reload"));
    }

    // The first click sorts descending, the next ascending, whatever the
    // columns; border lines and the grid below the header do nothing.
    void headerClicks_data()
    {
        QTest::addColumn<QStringList>("clicks"); // "centre N", "border N", "below"
        QTest::addColumn<QList<int>>("sortedCol"); // after each click; -1: file order
        QTest::addColumn<QList<bool>>("sortedAsc");
        QTest::newRow("same column twice")
            << QStringList { "centre 2", "centre 2" } << QList<int> { 2, 2 } << QList<bool> { false, true };
        QTest::newRow("other columns alternate") << QStringList { "centre 3", "centre 0", "centre 4" }
                                                 << QList<int> { 3, 0, 4 } << QList<bool> { false, true, false };
        QTest::newRow("border line does nothing")
            << QStringList { "border 2", "centre 1" } << QList<int> { -1, 1 } << QList<bool> { false, false };
        QTest::newRow("below the header does nothing")
            << QStringList { "below", "centre 1" } << QList<int> { -1, 1 } << QList<bool> { false, false };
    }
    // For example, "border 2" then "centre 1" leaves the rows in file order after the first click,
    // then sorts column 1 descending after the second.
    void headerClicks()
    {
        QFETCH(QStringList, clicks);
        QFETCH(QList<int>, sortedCol);
        QFETCH(QList<bool>, sortedAsc);
        TfmViewLog viewer(QDate(2007, 10, 1), m_path);
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        const TEventTableModel& t = *viewer.EventModel();
        TEventHeader* header = viewer.xgEvent->Header();
        // Captured before any click, so that a click which must do nothing can be checked against
        // file order.
        const QByteArrayList fileOrder = Column(t, 3);
        for (int i = 0; i < clicks.size(); ++i) {
            const QStringList parts = clicks[i].split(QLatin1Char(' '));
            if (parts[0] == QLatin1String("below")) {
                // The grid's viewport below the header: a click on a row, not on the header.
                QTest::mouseClick(viewer.xgEvent->viewport(), Qt::LeftButton, {}, QPoint(100, 30));
            } else {
                const int c = parts[1].toInt();
                const int left = header->sectionViewportPosition(c);
                // "centre" aims at the middle of the section; "border" aims at its left edge, the
                // line between it and the section before.
                const int x = parts[0] == QLatin1String("centre") ? left + header->sectionSize(c) / 2 : left;
                QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
            }
            if (sortedCol[i] < 0) {
                QCOMPARE(Column(t, 3), fileOrder);
            } else {
                // InOrder checks the rows themselves, while IsSortedBy checks what the table
                // reports as its sort state; both must agree.
                QVERIFY2(InOrder(t, sortedCol[i], sortedAsc[i]), qPrintable(clicks[i]));
                QVERIFY(t.IsSortedBy(sortedCol[i], sortedAsc[i]));
            }
        }
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("machine.ini")))); // nothing stored
    }

    // The grid's hidden row header counts the rows from the table's signals
    // alone; the grid must reach every row all the same: after alarms put
    // into the middle of a sorted table, a reload, through the filter model
    // (rows coming and going) and back.
    void gridReachesEveryRow()
    {
        TfmViewLog viewer(QDate(2007, 10, 1), m_path);
        viewer.resize(kViewerOuterSize);
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        TEventTableModel& t = *viewer.EventModel();
        TEventGrid* grid = viewer.xgEvent;
        auto reachesLastRow = [&] {
            const QAbstractItemModel* shown = grid->model();
            const int last = shown->rowCount() - 1;
            grid->scrollToBottom();
            QCoreApplication::processEvents();
            // After scrolling to the bottom, the header must count every shown row. Both the last
            // row's position and a point 2 pixels inside its column-3 cell must also map back to
            // that last row.
            return grid->verticalHeader()->count() == shown->rowCount()
                && grid->rowAt(grid->rowViewportPosition(last)) == last
                && grid->indexAt(QPoint(grid->columnViewportPosition(3) + 2, grid->rowViewportPosition(last) + 2))
                == shown->index(last, 3);
        };
        auto add = [&](int n) {
            for (int i = 0; i < n; ++i) {
                // Names cycle through "0" to "6", so in a table sorted by column 3 the new alarms
                // land between the existing rows.
                const QByteArray name = QByteArray::number(i % 7);
                t.AddAlarm({ { "", "On-Line", "t", name, "10.0.0.1", "10.0.0.2" }, 3 });
            }
        };
        SortGrid(t, 3, true);
        add(60);
        QVERIFY(reachesLastRow());
        // After 60 added alarms, a reload replaces all the rows at once.
        viewer.btnReloadClick();
        QVERIFY(reachesLastRow());
        SortGrid(t, 3, false);
        add(40);
        QVERIFY(reachesLastRow());
        TEventFilter filter;
        filter.text = QStringLiteral("3");
        viewer.Filter()->SetFilter(filter);
        // A filter in effect puts a filter model between the grid and the table.
        QVERIFY(grid->model() != &t);
        QVERIFY(reachesLastRow());
        add(30);
        QVERIFY(reachesLastRow());
        filter.text = QStringLiteral("5");
        viewer.Filter()->SetFilter(filter);
        QVERIFY(reachesLastRow());
        viewer.Filter()->SetFilter(TEventFilter());
        // An empty filter hands the table itself back to the grid.
        QCOMPARE(grid->model(), &t);
        QVERIFY(reachesLastRow());
        QCOMPARE(grid->verticalHeader()->count(), t.rowCount());
    }

    void reloadShowsTheFileAgain()
    {
        TfmViewLog viewer(QDate(2007, 10, 1), m_path);
        // The sort set here is expected to be gone after the reload below.
        SortGrid(*viewer.EventModel(), 3, true);
        QFile f(m_path);
        QVERIFY(f.open(QIODevice::Append));
        f.write("6,On-Line,t,new,1.2.3.4,5.6.7.8\r\n");
        f.close();
        viewer.btnReloadClick();
        QCOMPARE(viewer.lbRecords->text(), QStringLiteral("5 alarm event(s)"));
        // File order again, with the appended line last, even though column 3 was sorted before
        // the reload.
        QCOMPARE(Column(*viewer.EventModel(), 3), (QByteArrayList { "m", "z", "a", "", "b", "new" }));
    }

    void unreadableFile()
    {
        const QString folder = m_dir.filePath(QStringLiteral("folder.log"));
        QVERIFY(QDir().mkpath(folder));
        // Created before the viewer, because its constructor already shows the error box.
        twltest::ModalAnswerer boxes;
        // A folder passed as the log path can't be read as a file.
        TfmViewLog viewer(QDate(2007, 10, 1), folder);
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(boxes.texts[0].contains(folder));
        QCOMPARE(viewer.lbRecords->text(), QString());
        // The test expects one row even though nothing was read.
        QCOMPARE(viewer.EventModel()->rowCount(), 1);
    }
};

// Creates the application and runs the private slots: initTestCase once, then init before each
// test.
QTEST_MAIN(TestViewer)
#include "tst_frmViewLog.moc"
