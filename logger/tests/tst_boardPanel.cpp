// The board of links that are down in the real main window: below the event
// table, which keeps its place; alarms opening and clearing conditions in
// their colours and symbols; acknowledging by keyboard and by mouse; the
// count in the title and the tray; the board across a restart of the
// window; unreadable journal lines in the status strip; the filter.
#include "common/settingsStore.h"
#include "lab/testsupport/qt/akTestData.h"
#include "lab/testsupport/qt/modalAnswerer.h"
#include "logger/alarmNotifier.h"
#include "logger/boardPanel.h"
#include "logger/controlRoom.h"
#include "logger/core/akSettings.h"
#include "logger/core/boardJournal.h"
#include "logger/core/conditionBoard.h"
#include "logger/core/conditionFilterModel.h"
#include "logger/core/conditionSymbol.h"
#include "logger/frmMain.h"
#include "logger/tests/akTestMain.h"
#include "logger/tests/akTestSettings.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// Off-Line (2) or On-Line (3) from "Node <source>" (10.0.0.<source>) naming
// 10.0.1.<destination>.
QByteArray Wire(uint8_t code, int source, int destination = 9)
{
    AlarmMessage m = ExampleAlarm(code, "Node " + QByteArray::number(source));
    m.SourceIp[3] = uint8_t(source);
    m.DestinationIp[3] = uint8_t(destination);
    const uint8_t src[3] = { 10, 0, 0 }, dst[3] = { 10, 0, 1 };
    std::memcpy(m.SourceIp, src, 3);
    std::memcpy(m.DestinationIp, dst, 3);
    return EncodeAlarmMessage(m);
}

// Rows as "source>destination state", top to bottom.
QStringList Shown(const QAbstractItemModel* m)
{
    QStringList rows;
    for (int r = 0; r < m->rowCount(); ++r)
        rows << m->index(r, bcSourceName).data().toString() + QLatin1Char('>')
                + m->index(r, bcDestinationIp).data().toString() + QLatin1Char(' ')
                + m->index(r, bcState).data().toString();
    return rows;
}

QStringList Cells(const QAbstractItemModel* m)
{
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r)
        for (int c = 0; c < m->columnCount(); ++c)
            if (c != bcDuration) // runs with the clock
                out << m->index(r, c).data().toString();
    return out;
}

} // namespace

class TestBoardPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<twltest::ModalAnswerer> m_boxes;
    std::unique_ptr<TfmMain> m_window;
    QDateTime m_now;

    QString LogDir() const { return m_dir->filePath(QStringLiteral("logs")); }
    TControlRoom& Room() const { return *m_window->ControlRoom(); }
    TBoardPanel& Panel() const { return *Room().BoardPanel(); }
    QTableView& Board() const { return *Panel().xgBoard; }

    void Open()
    {
        m_window = std::make_unique<TfmMain>(m_dir->filePath(QStringLiteral("prog/")));
        // A second between any two changes: the newest is the top row.
        Room().Board()->SetClock([this] { return m_now = m_now.addSecs(1); });
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

private slots:
    void initTestCase() { AK_SKIP_WITHOUT_NETNS(); }
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("prog"))));
        QVERIFY(QDir().mkpath(LogDir()));
        UseTestSettings(*m_dir, 14042, LogDir());
        m_boxes = std::make_unique<twltest::ModalAnswerer>();
        m_now = QDateTime::currentDateTime();
    }
    void cleanup()
    {
        m_window.reset();
        m_boxes.reset();
        m_dir.reset();
    }

    // The board lies below the event table in a splitter; the table keeps
    // its pane (with the filter row above it) and takes the larger share.
    void belowTheTable()
    {
        Open();
        QSplitter* split = m_window->spMain;
        QCOMPARE(split->orientation(), Qt::Vertical);
        QCOMPARE(split->count(), 2);
        QVERIFY(split->widget(0)->isAncestorOf(m_window->xgEvent));
        QCOMPARE(split->widget(1), &Panel());
        QVERIFY(Panel().isVisible());
        QVERIFY(Panel().geometry().top() > m_window->xgEvent->mapTo(split, QPoint(0, 0)).y());
        QVERIFY(split->sizes()[0] > split->sizes()[1]);
        QCOMPARE(Board().model()->rowCount(), 0);
        QCOMPARE(m_window->windowTitle(), QStringLiteral("KORVEL Alarmkeeper"));
    }

    // Alarms open, repeat and clear conditions; each row in its state's
    // colour and symbol; the title and the tray count the unacknowledged.
    void alarmsChangeTheBoard()
    {
        Open();
        QAbstractItemModelTester tester(
            Room().Board()->Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_window->HandleAlarm(Wire(2, 1));
        m_window->HandleAlarm(Wire(2, 2));
        m_window->HandleAlarm(Wire(2, 2));
        m_window->HandleAlarm(Wire(0, 3)); // a cold start changes nothing
        m_window->HandleAlarm(Wire(3, 1));
        // Shown a moment later.
        QTRY_COMPARE(Shown(Board().model()),
            QStringList({ QStringLiteral("Node 2>10.0.1.9 Active"), QStringLiteral("Node 1>10.0.1.9 Cleared") }));
        QCOMPARE(Board().model()->index(0, bcRepeats).data().toInt(), 1);
        for (int r = 0; r < 2; ++r) {
            const QModelIndex state = Board().model()->index(r, bcState);
            const auto s = TConditionState(state.data(TConditionBoardModel::kStateRole).toInt());
            const QColor color = state.data(Qt::ForegroundRole).value<QBrush>().color();
            QCOMPARE(color, EventColor(s == TConditionState::ClearedUnacknowledged ? ecOnLine : ecOffLine));
            QCOMPARE(
                state.data(Qt::DecorationRole).value<QIcon>().cacheKey(), ConditionSymbolIcon(s, color).cacheKey());
        }
        QTRY_COMPARE(m_window->windowTitle(), QStringLiteral("KORVEL Alarmkeeper (2 unacknowledged)"));
        QVERIFY(Room().Notifier()->Tray()->toolTip().contains(QStringLiteral("2 unacknowledged condition(s)")));
        QTRY_COMPARE(Panel().lbBoardCount->text(), QStringLiteral("2 condition(s), 2 unacknowledged"));
        // The event table got every alarm, as before.
        QCOMPARE(m_window->EventModel()->rowCount(), 5);
    }

    // The keyboard alone: into the board, a row chosen, Enter acknowledges
    // it; the button's mnemonic acknowledges all shown. The mouse: a row
    // clicked, the button clicked.
    void acknowledgeByKeyboardAndMouse()
    {
        Open();
        for (int source : { 1, 2, 3 })
            m_window->HandleAlarm(Wire(2, source));
        m_window->HandleAlarm(Wire(3, 1));
        QTRY_COMPARE(Board().model()->rowCount(), 3); // Active 3, Active 2, Cleared 1.
        Board().setFocus();
        QTRY_VERIFY(Board().hasFocus());
        QTest::keyClick(&Board(), Qt::Key_Home);
        QTest::keyClick(&Board(), Qt::Key_Down);
        QCOMPARE(Board().currentIndex().row(), 1);
        QTest::keyClick(&Board(), Qt::Key_Return);
        QTRY_COMPARE(Shown(Board().model()),
            QStringList({ QStringLiteral("Node 3>10.0.1.9 Active"),
                QStringLiteral("Node 2>10.0.1.9 Active, acknowledged"), QStringLiteral("Node 1>10.0.1.9 Cleared") }));
        QCOMPARE(Board().model()->index(1, bcAcknowledgedBy).data().toString(), CurrentUserName());
        QTRY_COMPARE(m_window->windowTitle(), QStringLiteral("KORVEL Alarmkeeper (2 unacknowledged)"));

        // A click on the cleared row and on the button: it leaves the board.
        QTest::mouseClick(
            Board().viewport(), Qt::LeftButton, {}, Board().visualRect(Board().model()->index(2, 1)).center());
        QVERIFY(Panel().btnAck->isEnabled());
        QTest::mouseClick(Panel().btnAck, Qt::LeftButton);
        QTRY_COMPARE(Board().model()->rowCount(), 2);

        // Alt+K: "Acknowledge All", wherever the focus is in the window.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QTest::keyClick(m_window->xgEvent, Qt::Key_K, Qt::AltModifier);
        QTRY_COMPARE(Room().Board()->UnacknowledgedCount(), 0); // the button is pressed for a moment
        QTRY_COMPARE(Shown(Board().model()),
            QStringList({ QStringLiteral("Node 3>10.0.1.9 Active, acknowledged"),
                QStringLiteral("Node 2>10.0.1.9 Active, acknowledged") }));
        QTRY_COMPARE(m_window->windowTitle(), QStringLiteral("KORVEL Alarmkeeper"));
        QTRY_VERIFY(!Panel().btnAckAll->isEnabled());
        QCOMPARE(Room().Notifier()->Tray()->toolTip().contains(QStringLiteral("unacknowledged")), false);
    }

    // "Acknowledge All" takes the conditions the filter shows, no others.
    void filterBySource()
    {
        Open();
        for (int source : { 1, 12, 2 })
            m_window->HandleAlarm(Wire(2, source));
        QTRY_COMPARE(Board().model()->rowCount(), 3);
        QTest::keyClicks(Panel().etBoardSource, QStringLiteral("node 1"));
        QCOMPARE(Board().model(), Panel().FilterModel());
        QCOMPARE(Board().model()->rowCount(), 2);
        QTest::mouseClick(Panel().btnAckAll, Qt::LeftButton);
        QCOMPARE(Room().Board()->UnacknowledgedCount(), 1);
        Panel().etBoardSource->clear();
        QCOMPARE(Board().model(), Room().Board()->Model());
        QTRY_COMPARE(Shown(Board().model()).first(), QStringLiteral("Node 2>10.0.1.9 Active"));
    }

    // Closed and opened again, the window shows the same board, the
    // acknowledgement included.
    void boardAcrossARestart()
    {
        Open();
        for (int source : { 1, 2, 3 })
            m_window->HandleAlarm(Wire(2, source));
        m_window->HandleAlarm(Wire(3, 3));
        Room().Board()->Acknowledge({ TCondition::ConditionKey("10.0.0.2", "10.0.1.9") });
        QTRY_COMPARE(Board().model()->rowCount(), 3);
        const QStringList before = Cells(Board().model());
        m_window.reset();
        Open();
        QCOMPARE(Cells(Board().model()), before);
        QTRY_COMPARE(m_window->windowTitle(), QStringLiteral("KORVEL Alarmkeeper (2 unacknowledged)"));
        QVERIFY(!Room().BoardStatus()->isVisible());
    }

    // Lines of the journal that can't be read are counted in the status
    // strip; the rest of the board is there.
    void unreadableLinesInStatus()
    {
        TCondition c;
        c.sourceIp = "10.0.0.4";
        c.destinationIp = "10.0.1.9";
        c.sourceName = "Node 4";
        c.sinceReceived = m_now.toMSecsSinceEpoch();
        QFile f(QDir(LogDir()).filePath(QLatin1String(kBoardJournalName)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("garbage\n" + FormatJournalLine(TConditionEvent::Opened, c) + "AKB1\topen\tact");
        f.close();
        Open();
        QCOMPARE(Shown(Board().model()), QStringList { QStringLiteral("Node 4>10.0.1.9 Active") });
        QVERIFY(Room().BoardStatus()->isVisible());
        QCOMPARE(Room().BoardStatus()->text(), QStringLiteral("Board journal: 2 unreadable line(s) skipped"));
    }
};

AK_NETNS_QTEST_MAIN(TestBoardPanel)
#include "tst_boardPanel.moc"
