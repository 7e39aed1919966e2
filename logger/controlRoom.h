#pragma once
// What a control room adds to the main window: forwarding to the site's
// central log with its line in the status strip, the filter row with follow
// mode and export, event type symbols, desktop alerts, and the board of links
// that are down below the table. Everything hangs off the main window's
// AlarmAccepted signal, after the alarm is shown and logged, and is off or
// quiet by default.
#include <QObject>

class QLabel;
class QTimer;
class TAlarmNotifier;
class TBoardPanel;
class TConditionBoard;
class TfmMain;
class TFollowMode;
class TGridFilter;
class TSyslogForwarder;
struct TEventRecord;

class TControlRoom : public QObject {
    Q_OBJECT
public:
    explicit TControlRoom(TfmMain* window);

    TSyslogForwarder* Forwarder() const { return m_forwarder; }
    QLabel* ForwardingStatus() const { return m_forwardingStatus; }
    TGridFilter* Filter() const { return m_filter; }
    TFollowMode* Follow() const { return m_follow; }
    TAlarmNotifier* Notifier() const { return m_notifier; }
    TConditionBoard* Board() const { return m_board; }
    TBoardPanel* BoardPanel() const { return m_boardPanel; }
    QLabel* BoardStatus() const { return m_boardStatus; }

    // System > "Central Log and Alerts...".
    void muCentralLogClick();

private:
    void OnAlarm(const TEventRecord& record, int row);
    void ShowForwardingStatus();
    void ShowUnacknowledged();
    void ShowBoardStatus();

    TfmMain* m_window;
    TSyslogForwarder* m_forwarder;
    QLabel* m_forwardingStatus;
    TGridFilter* m_filter;
    TFollowMode* m_follow;
    TAlarmNotifier* m_notifier;
    TConditionBoard* m_board;
    TBoardPanel* m_boardPanel;
    QLabel* m_boardStatus;
    QTimer* m_unacknowledgedLater;
};
