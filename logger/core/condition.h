#pragma once
// A link that is down, or was down and nobody has acknowledged it yet: the
// condition (source address, destination) that an "Off-Line" opens and an
// "On-Line" for the same pair clears.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The states a condition is shown in, in the board's order. Cleared and
// acknowledged leaves the board.
enum class TConditionState { ActiveUnacknowledged = 0, ActiveAcknowledged = 1, ClearedUnacknowledged = 2 };
inline constexpr int kConditionStateCount = 3;

// What an alarm or the operator did to a condition.
enum class TConditionEvent { None, Opened, Repeated, Cleared, Acknowledged };

struct TCondition {
    QByteArray sourceIp; // dotted decimal, as in the alarm
    QByteArray destinationIp;
    QByteArray sourceName; // single bytes, the latest Off-Line's
    bool active = true;
    bool acknowledged = false;
    // The Off-Line that opened the current outage: the sender's own time as
    // shown in the table, and the reception time (ms since the epoch).
    QByteArray sinceAlarm;
    qint64 sinceReceived = 0;
    // Off-Lines after the first while the condition was on the board.
    int repeats = 0;
    QByteArray lastAlarm;
    qint64 lastReceived = 0;
    // The On-Line that cleared it; empty and 0 while active.
    QByteArray clearedAlarm;
    qint64 clearedReceived = 0;
    QString acknowledgedBy; // the operator's user name
    qint64 acknowledgedAt = 0;

    TConditionState State() const
    {
        if (active)
            return acknowledged ? TConditionState::ActiveAcknowledged : TConditionState::ActiveUnacknowledged;
        return TConditionState::ClearedUnacknowledged;
    }
    // Cleared and acknowledged: gone from the board.
    bool Closed() const { return !active && acknowledged; }
    QByteArray Key() const { return ConditionKey(sourceIp, destinationIp); }

    static QByteArray ConditionKey(const QByteArray& sourceIp, const QByteArray& destinationIp)
    {
        return sourceIp + ' ' + destinationIp;
    }
};

// "Active", "Active, acknowledged", "Cleared".
inline QString ConditionStateName(TConditionState state)
{
    switch (state) {
    case TConditionState::ActiveUnacknowledged:
        return QStringLiteral("Active");
    case TConditionState::ActiveAcknowledged:
        return QStringLiteral("Active, acknowledged");
    case TConditionState::ClearedUnacknowledged:
        break;
    }
    return QStringLiteral("Cleared");
}
