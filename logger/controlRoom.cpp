/*
 * Attaches the control-room parts to the main window: a filter bar and follow mode on the event
 * table, a symbol delegate, the syslog forwarder, desktop notifications, and the condition board
 * with its panel under the table. Each accepted alarm is forwarded first, then passed to the
 * board, then used for follow mode, then given to the notifier, which is told whether it opened a
 * condition. Board changes that ConditionForwarded selects are also forwarded while forwarding is
 * on. Status labels in the status bar are shown only when their text is non-empty. Busy signals
 * are coalesced by single-shot timers. Settings are loaded once everything is connected, and their
 * problems are reported together.
 */
#include "logger/controlRoom.h"

#include "logger/alarmNotifier.h"
#include "logger/boardPanel.h"
#include "logger/core/alertSettings.h"
#include "logger/core/conditionBoard.h"
#include "logger/core/conditionSyslog.h"
#include "logger/core/forwardingSettings.h"
#include "logger/core/syslogForwarder.h"
#include "logger/eventSymbolDelegate.h"
#include "logger/filterBar.h"
#include "logger/followMode.h"
#include "logger/frmForwarding.h"
#include "logger/frmMain.h"
#include "logger/gridFilter.h"
#include "logger/messageBoxes.h"

#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The status line is redrawn at most this often during a storm.
constexpr int kStatusRefreshMs = 250;
}

TControlRoom::TControlRoom(TfmMain* window)
    : QObject(window)
    , m_window(window)
    , m_forwarder(new TSyslogForwarder(this))
    , m_forwardingStatus(new QLabel(window))
    , m_filter(new TGridFilter(window->xgEvent, window->EventModel(), window->xgEvent->parentWidget()))
    , m_follow(new TFollowMode(window->xgEvent, window->EventModel(), m_filter, m_filter->Bar()->btnFollow))
    , m_notifier(new TAlarmNotifier(window, QDBusConnection::sessionBus(), this))
    , m_board(new TConditionBoard([window] { return window->CurrentSettings().LogPath; }, {}, this))
    , m_boardPanel(nullptr)
    , m_boardStatus(new QLabel(window))
    , m_unacknowledgedLater(new QTimer(this))
{
    // The filter row goes right above the table.
    if (auto* layout = qobject_cast<QVBoxLayout*>(window->xgEvent->parentWidget()->layout()))
        layout->insertWidget(layout->indexOf(window->xgEvent), m_filter->Bar());
    // Column 1 of the event table is drawn by the symbol delegate.
    window->xgEvent->setItemDelegateForColumn(1, new TEventSymbolDelegate(window->xgEvent));

    m_forwardingStatus->setObjectName(QStringLiteral("lbForwarding"));
    window->statusBar()->addPermanentWidget(m_forwardingStatus);
    m_forwardingStatus->hide();
    auto* refresh = new QTimer(this);
    refresh->setSingleShot(true);
    refresh->setInterval(kStatusRefreshMs);
    connect(refresh, &QTimer::timeout, this, &TControlRoom::ShowForwardingStatus);
    // Starts the timer only when it is idle, so a burst of status changes redraws the label once
    // per kStatusRefreshMs.
    connect(m_forwarder, &TSyslogForwarder::StatusChanged, refresh, [refresh] {
        if (!refresh->isActive())
            refresh->start();
    });

    QMenu* system = window->btnSystem->menu();
    auto* item = new QAction(QStringLiteral("Central Log and Alerts..."), system);
    item->setObjectName(QStringLiteral("muCentralLog"));
    connect(item, &QAction::triggered, this, &TControlRoom::muCentralLogClick);
    // Beside "Settings", above the line before "E&xit".
    const QList<QAction*> items = system->actions();
    const qsizetype exitAt = items.indexOf(window->muExit);
    // The exitAt > 0 check keeps items[exitAt - 1] in range. When Exit is the first item, the new
    // item goes right before it.
    system->insertAction(exitAt > 0 ? items[exitAt - 1] : window->muExit, item);

    // The board below the table, its count in the title and the tray, its
    // journal's troubles in the status strip.
    m_boardStatus->setObjectName(QStringLiteral("lbBoard"));
    window->statusBar()->addPermanentWidget(m_boardStatus);
    m_boardStatus->hide();
    connect(m_board, &TConditionBoard::StatusChanged, this, &TControlRoom::ShowBoardStatus);
    m_unacknowledgedLater->setSingleShot(true);
    m_unacknowledgedLater->setInterval(kStatusRefreshMs);
    connect(m_unacknowledgedLater, &QTimer::timeout, this, &TControlRoom::ShowUnacknowledged);
    connect(m_board, &TConditionBoard::UnacknowledgedChanged, m_unacknowledgedLater, [this] {
        if (!m_unacknowledgedLater->isActive())
            m_unacknowledgedLater->start();
    });
    // Opens, clears and acknowledgements go to the central log beside the alarms.
    connect(m_board, &TConditionBoard::Changed, this, [this](TConditionEvent event, const TCondition& condition) {
        // Only events that ConditionForwarded accepts are sent, and nothing is sent while the
        // forwarder is Off. The forwarder supplies the origin and timestamp used to format each
        // message.
        if (ConditionForwarded(event) && m_forwarder->State() != TSyslogForwarder::TState::Off)
            m_forwarder->Forward([&](const TSyslogOrigin& origin, QByteArrayView timestamp) {
                return FormatConditionMessage(event, condition, origin, timestamp);
            });
    });
    // The board is opened before its panel is built, so the panel's first count reads the board as
    // opened.
    m_board->Open();
    m_boardPanel = new TBoardPanel(m_board, window->spMain);
    window->spMain->addWidget(m_boardPanel);
    // The table gets three parts of the splitter's height for each part the board gets.
    window->spMain->setStretchFactor(0, 3);
    window->spMain->setStretchFactor(1, 1);
    ShowUnacknowledged();
    ShowBoardStatus();

    connect(window, &TfmMain::AlarmAccepted, this, &TControlRoom::OnAlarm);
    QStringList notes;
    m_notifier->SetTypes(LoadNotifyTypes(&notes));
    m_forwarder->Configure(LoadForwardingSettings(&notes));
    window->NoteSettingsProblems(notes);
    ShowForwardingStatus();
}

void TControlRoom::OnAlarm(const TEventRecord& record, int row)
{
    m_forwarder->Forward(record);
    // The board's answer decides whether the notifier treats this alarm as opening a new
    // condition.
    const TConditionEvent change = m_board->Alarm(record);
    m_follow->AlarmAt(row);
    m_notifier->Alarm(record, change == TConditionEvent::Opened);
}

void TControlRoom::ShowUnacknowledged()
{
    const int count = m_board->UnacknowledgedCount();
    // With 3 waiting, the title becomes the app title followed by " (3 unacknowledged)"; with
    // none, the title is left plain.
    m_window->setWindowTitle(count == 0
            ? QString::fromLatin1(kAppTitle)
            : QStringLiteral("%1 (%2 unacknowledged)").arg(QString::fromLatin1(kAppTitle)).arg(count));
    m_notifier->SetUnacknowledged(count);
}

void TControlRoom::ShowBoardStatus()
{
    const QString text = m_board->StatusText();
    m_boardStatus->setText(text);
    m_boardStatus->setVisible(!text.isEmpty());
}

void TControlRoom::ShowForwardingStatus()
{
    const QString text = m_forwarder->StatusText();
    m_forwardingStatus->setText(text);
    m_forwardingStatus->setVisible(!text.isEmpty());
}

void TControlRoom::muCentralLogClick()
{
    TfmForwarding dialog(m_forwarder->Settings(), m_notifier->Types(), m_window);
    // Cancelling leaves the notifier, the forwarder and the stored settings unchanged.
    if (dialog.exec() != QDialog::Accepted)
        return;
    StoreNotifyTypes(dialog.NotifyTypes());
    m_notifier->SetTypes(dialog.NotifyTypes());
    const TForwardingSettings s = dialog.Settings();
    StoreForwardingSettings(s);
    // The forwarder is reconfigured only when the settings differ from its current ones. Notify
    // types are always stored and applied.
    if (!(s == m_forwarder->Settings()))
        m_forwarder->Configure(s);
    ShowForwardingStatus();
}
