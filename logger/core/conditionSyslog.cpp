/*
 * Builds an RFC 5424 syslog message for a condition change: a priority from the facility and the
 * event's severity, the given timestamp, the host, a fixed app name, the process id and a message
 * id per event. One structured-data element follows, listing the condition's fields, and then a
 * readable English text. ConditionForwarded marks opened, cleared and acknowledged events for
 * sending.
 */
#include "logger/core/conditionSyslog.h"

#include "common/latin1.h"

#include <QDateTime>

namespace {

constexpr int kMaxHostNameLength = 255;

QByteArray MessageId(TConditionEvent event)
{
    switch (event) {
    case TConditionEvent::Opened:
        return "ConditionOpen";
    case TConditionEvent::Cleared:
        return "ConditionClear";
    case TConditionEvent::Acknowledged:
        return "ConditionAck";
    default:
        return "Condition";
    }
}

QByteArray EventName(TConditionEvent event)
{
    switch (event) {
    case TConditionEvent::Opened:
        return "open";
    case TConditionEvent::Cleared:
        return "clear";
    case TConditionEvent::Acknowledged:
        return "ack";
    case TConditionEvent::Repeated:
        return "repeat";
    default:
        return "state";
    }
}

QByteArray StateName(const TCondition& c)
{
    // Closed is checked first because State() reports a cleared and acknowledged condition as
    // cleared.
    if (c.Closed())
        return "closed";
    switch (c.State()) {
    case TConditionState::ActiveUnacknowledged:
        return "active";
    case TConditionState::ActiveAcknowledged:
        return "acked";
    case TConditionState::ClearedUnacknowledged:
        break;
    }
    return "cleared";
}

QByteArray UtcText(qint64 ms)
{
    // An unset time gives an empty value rather than the epoch; the text is UTC with milliseconds,
    // unlike the board's local display.
    if (ms == 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
}

} // namespace

bool ConditionForwarded(TConditionEvent event)
{
    return event == TConditionEvent::Opened || event == TConditionEvent::Cleared
        || event == TConditionEvent::Acknowledged;
}

int ConditionSeverity(TConditionEvent event)
{
    switch (event) {
    case TConditionEvent::Opened:
        return kSeverityWarning;
    case TConditionEvent::Cleared:
        return kSeverityNotice;
    default:
        return kSeverityInformational;
    }
}

QByteArray FormatConditionMessage(
    TConditionEvent event, const TCondition& c, const TSyslogOrigin& origin, QByteArrayView timestamp)
{
    QByteArray m;
    m.reserve(400);
    // The priority is facility times 8 plus severity, as the syslog standard counts it; the 1
    // after it is the protocol version.
    m += '<' + QByteArray::number(kSyslogFacility * 8 + ConditionSeverity(event)) + ">1 ";
    m += timestamp;
    // 255 is the standard's length limit for the host name field.
    m += ' ' + SyslogToken(origin.hostName, kMaxHostNameLength);
    m += " Alarmkeeper ";
    // A dash is the standard's nil value, used when no positive process id is known.
    m += origin.processId > 0 ? QByteArray::number(origin.processId) : QByteArrayLiteral("-");
    m += ' ' + MessageId(event) + " [" + kConditionSdId;
    // Each value is passed through SyslogParamValue and put in double quotes after its name.
    const auto param = [&m](const char* name, const QString& value) {
        m += QByteArray(" ") + name + "=\"" + SyslogParamValue(value) + '"';
    };
    param("event", QString::fromLatin1(EventName(event)));
    param("state", QString::fromLatin1(StateName(c)));
    param("sourceName", FromWire(c.sourceName));
    param("sourceIp", FromWire(c.sourceIp));
    param("destIp", FromWire(c.destinationIp));
    param("since", FromWire(c.sinceAlarm));
    param("received", QString::fromLatin1(UtcText(c.sinceReceived)));
    param("repeats", QString::number(c.repeats));
    param("cleared", FromWire(c.clearedAlarm));
    param("ackBy", c.acknowledgedBy);
    param("ackAt", QString::fromLatin1(UtcText(c.acknowledgedAt)));
    m += "] ";

    const QString link = FromWire(c.sourceName) + QStringLiteral(" (") + FromWire(c.sourceIp) + QStringLiteral(") to ")
        + FromWire(c.destinationIp);
    QString text;
    switch (event) {
    case TConditionEvent::Opened:
        text = QStringLiteral("Link down: %1 since %2").arg(link, FromWire(c.sinceAlarm));
        break;
    case TConditionEvent::Cleared:
        text = QStringLiteral("Link back: %1 at %2").arg(link, FromWire(c.clearedAlarm));
        break;
    default:
        text = QStringLiteral("Acknowledged by %1: %2").arg(c.acknowledgedBy, link);
        break;
    }
    // The free text is UTF-8, so user names and source names keep characters beyond ASCII.
    m += text.toUtf8();
    return m;
}
