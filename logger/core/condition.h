#pragma once
// A link that is down, or was down and nobody has acknowledged it yet: the
// condition (source address, destination) that an "Off-Line" opens and an
// "On-Line" for the same pair clears.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

// A condition's key: the source address in the upper 32 bits, the
// destination in the lower ones. A number, not a text, so that a storm of
// alarms costs no allocation per lookup.
using TConditionKey = quint64;

// A dotted-decimal address as the decoder writes it, as a number (first
// octet highest); 0 for a text that is no such address.
inline quint32 AddressValue(QByteArrayView text)
{
    quint32 value = 0, part = 0;
    int parts = 1, digits = 0;
    for (const char c : text) {
        if (c == '.') {
            if (digits == 0 || ++parts > 4)
                return 0;
            value = (value << 8) | part;
            part = 0;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            part = part * 10 + quint32(c - '0');
            ++digits;
            if (part > 255)
                return 0;
        } else {
            return 0;
        }
    }
    return parts == 4 && digits > 0 ? (value << 8) | part : 0;
}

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
    TConditionKey Key() const { return ConditionKey(sourceIp, destinationIp); }

    static TConditionKey ConditionKey(QByteArrayView sourceIp, QByteArrayView destinationIp)
    {
        return (TConditionKey(AddressValue(sourceIp)) << 32) | AddressValue(destinationIp);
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
