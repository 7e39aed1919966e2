/*
 * Turns accepted alarms into D-Bus desktop notifications and keeps a tray tool tip current. Alarm
 * counts Off-Line alarms that arrive while the window is not in front, then, for ticked types,
 * adds to a pending batch. The batch goes out at once if a second has passed since the last send;
 * otherwise a single-shot timer sends it later. SendPending summarises the batch and resets it.
 * Window activation or a tray click clears the unseen count through MarkSeen, and every count
 * change rewrites the tool tip.
 */
#include "logger/alarmNotifier.h"

#include "common/latin1.h"
#include "logger/core/alertSettings.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace {
constexpr int kOffLine = 2;
// Urgency levels of the notification spec, passed as the byte its urgency hint takes.
constexpr uchar kUrgencyNormal = 1;
constexpr uchar kUrgencyCritical = 2;

// Notification services may read the body as markup (the summary they
// show as plain text): a source name from the network must not bring tags
// or entities of its own.
QString Escaped(const QString& text)
{
    // Works one character at a time, so a source "a<b&c" becomes "a&lt;b&amp;c" with no double
    // escaping.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

QString Describe(const TEventRecord& r)
{
    QString text
        = FromWire(r.cells[colSourceName]) + QStringLiteral(" (") + FromWire(r.cells[colSourceIp]) + QLatin1Char(')');
    // "--" means no destination; the text is then "name (ip) at time", without the "naming" part.
    if (r.cells[colDestinationIp] != "--")
        text += QStringLiteral(" naming ") + FromWire(r.cells[colDestinationIp]);
    return text + QStringLiteral(" at ") + FromWire(r.cells[colDateTime]);
}
} // namespace

TAlarmNotifier::TAlarmNotifier(QWidget* window, QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_bus(std::move(bus))
    , m_types(LoadNotifyTypes())
    , m_tray(new QSystemTrayIcon(this))
    , m_later(new QTimer(this))
{
    m_later->setSingleShot(true);
    connect(m_later, &QTimer::timeout, this, &TAlarmNotifier::SendPending);
    // Without a window there is no icon and no activation hook, but Off-Line alarms are still
    // counted until MarkSeen is called.
    if (m_window) {
        m_tray->setIcon(m_window->windowIcon());
        m_window->installEventFilter(this);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this] {
            m_window->showNormal();
            m_window->raise();
            m_window->activateWindow();
            MarkSeen();
        });
    }
    ShowToolTip();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_tray->show();
}

bool TAlarmNotifier::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::WindowActivate)
        MarkSeen();
    return QObject::eventFilter(watched, event);
}

void TAlarmNotifier::Alarm(const TEventRecord& record, bool opensCondition)
{
    // Counted before the type check, so the tool tip counts Off-Line alarms even when their
    // notifications are unticked.
    if (record.tag == kOffLine && !(m_window && m_window->isActiveWindow() && !m_window->isMinimized())) {
        ++m_unseenOffLine;
        ShowToolTip();
    }
    if (record.tag < 0 || record.tag >= kEventTypeCount || !m_types[size_t(record.tag)])
        return;
    m_latest = record;
    ++m_pending;
    m_pendingOpened += opensCondition ? 1 : 0;
    m_pendingUrgent = m_pendingUrgent || record.tag == kOffLine;
    // The first alarm ever sends at once. With a send at 0 ms and an alarm at 300 ms, the timer is
    // armed for 700 ms; later alarms only add to the batch while it runs.
    if (!m_sinceLast.isValid() || m_sinceLast.elapsed() >= kMinIntervalMs)
        SendPending();
    else if (!m_later->isActive())
        m_later->start(int(kMinIntervalMs - m_sinceLast.elapsed()));
}

void TAlarmNotifier::SendPending()
{
    if (m_pending == 0)
        return;
    const QString type = FromWire(m_latest.cells[colEventType]);
    // For one alarm the summary is "Link down: name" if it opened a condition, otherwise "type:
    // name". For several it reads "3 alarms, 1 link(s) down", and the body names the latest.
    if (m_pending == 1)
        Send((m_pendingOpened ? QStringLiteral("Link down: ") : type + QStringLiteral(": "))
                + FromWire(m_latest.cells[colSourceName]),
            type + QStringLiteral(" from ") + Describe(m_latest)
                + (m_pendingOpened ? QStringLiteral("; a new condition on the board") : QString()),
            m_pendingUrgent);
    else
        Send(QStringLiteral("%1 alarms").arg(m_pending)
                + (m_pendingOpened ? QStringLiteral(", %1 link(s) down").arg(m_pendingOpened) : QString()),
            QStringLiteral("Latest: %1 from %2").arg(type, Describe(m_latest)), m_pendingUrgent);
    m_pending = 0;
    m_pendingOpened = 0;
    m_pendingUrgent = false;
    m_sinceLast.start();
}

void TAlarmNotifier::Send(const QString& summary, const QString& body, bool urgent)
{
    // Counted even when the bus is not connected.
    ++m_sent;
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgent ? kUrgencyCritical : kUrgencyNormal));
    // The Notify arguments are: app name, replaces-id 0 for a new notification, no icon, summary,
    // escaped body, no actions, hints, and expiry -1 for the server's default.
    call << QStringLiteral("Alarmkeeper") << uint(0) << QString() << summary << Escaped(body) << QStringList() << hints
         << int(-1);
    m_bus.asyncCall(call);
}

void TAlarmNotifier::MarkSeen()
{
    m_unseenOffLine = 0;
    ShowToolTip();
}

void TAlarmNotifier::SetUnacknowledged(int count)
{
    // An unchanged count leaves the tool tip alone.
    if (count == m_unacknowledged)
        return;
    m_unacknowledged = count;
    ShowToolTip();
}

QString TAlarmNotifier::ToolTip() const
{
    QStringList parts;
    if (m_unacknowledged > 0)
        parts << QStringLiteral("%1 unacknowledged condition(s)").arg(m_unacknowledged);
    if (m_unseenOffLine > 0)
        parts << QStringLiteral("%1 unseen Off-Line alarm(s)").arg(m_unseenOffLine);
    // With 2 unacknowledged and 1 unseen, this gives "Alarmkeeper: 2 unacknowledged condition(s),
    // 1 unseen Off-Line alarm(s)".
    return parts.isEmpty() ? QStringLiteral("Alarmkeeper")
                           : QStringLiteral("Alarmkeeper: ") + parts.join(QStringLiteral(", "));
}

void TAlarmNotifier::ShowToolTip()
{
    m_tray->setToolTip(ToolTip());
}
