/*
 * Builds RFC 5424 syslog messages from alarm records, and the octet-counted frames used over TCP.
 * FormatSyslogMessage writes priority, version 1, timestamp, host, app name, process id and a
 * message id made from the event type. Then come one structured-data element with a parameter per
 * event column and a readable text. Cell bytes become QString through FromWire and are escaped by
 * SyslogParamValue or filtered by SyslogToken.
 */
#include "logger/core/syslogMessage.h"

#include "common/latin1.h"
#include "logger/core/eventTypes.h"

namespace {

constexpr int kMaxHostNameLength = 255;
constexpr int kEventTypeOffLine = 2;

// One parameter name per event column, in column order, indexed by the column loop.
const char* const kParamNames[kEventColumnCount] = { "no", "type", "time", "source", "sourceIp", "destIp" };

QByteArray ParamValue(const QByteArray& latin1)
{
    return SyslogParamValue(FromWire(latin1));
}

QByteArray MessageId(const QByteArray& typeName)
{
    QByteArray id;
    // Spaces and hyphens are removed, so "A b-c" becomes "Abc" before the token filter.
    for (const char c : typeName)
        if (c != ' ' && c != '-')
            id.append(c);
    return SyslogToken(QString::fromLatin1(id), 32);
}

} // namespace

QByteArray SyslogParamValue(const QString& text)
{
    QByteArray out = text.toUtf8();
    // Backslashes are escaped first, so the backslashes added before quotes and brackets are not
    // doubled again.
    out.replace('\\', "\\\\").replace('"', "\\\"").replace(']', "\\]");
    return out;
}

QByteArray SyslogToken(const QString& text, int maxLength)
{
    QByteArray out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Only printable ASCII, 33..126, is kept; other characters are skipped rather than
        // replaced.
        if (u > 32 && u < 127)
            out.append(char(u));
        if (out.size() == maxLength)
            break;
    }
    // An empty result becomes "-", the syslog nil value.
    return out.isEmpty() ? QByteArrayLiteral("-") : out;
}

int AlarmSeverity(int eventTypeCode)
{
    return eventTypeCode == kEventTypeOffLine ? kSeverityWarning : kSeverityNotice;
}

QByteArray FormatSyslogMessage(const TEventRecord& record, const TSyslogOrigin& origin, const QDateTime& received)
{
    // The time is given a fixed offset equal to its own offset from UTC, then written as ISO 8601
    // with milliseconds.
    return FormatSyslogMessage(
        record, origin, received.toOffsetFromUtc(received.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1());
}

QByteArray FormatSyslogMessage(const TEventRecord& record, const TSyslogOrigin& origin, QByteArrayView timestamp)
{
    const QByteArray& type = record.cells[colEventType];
    QByteArray m;
    m.reserve(320);
    // The priority is facility times 8 plus severity: facility 16 with severity 5 gives <133>.
    m += '<' + QByteArray::number(kSyslogFacility * 8 + AlarmSeverity(record.tag)) + ">1 ";
    m += timestamp;
    m += ' ' + SyslogToken(origin.hostName, kMaxHostNameLength);
    m += " Alarmkeeper ";
    m += origin.processId > 0 ? QByteArray::number(origin.processId) : QByteArrayLiteral("-");
    m += ' ' + MessageId(type) + " [" + kAlarmSdId;
    for (int c = 0; c < kEventColumnCount; ++c)
        m += QByteArray(" ") + kParamNames[c] + "=\"" + ParamValue(record.cells[size_t(c)]) + '"';
    m += "] ";
    QString text = FromWire(type) + QStringLiteral(" from ") + FromWire(record.cells[colSourceName])
        + QStringLiteral(" (") + FromWire(record.cells[colSourceIp]) + QLatin1Char(')');
    // A destination cell of "--" leaves the naming part out.
    if (record.cells[colDestinationIp] != "--")
        text += QStringLiteral(" naming ") + FromWire(record.cells[colDestinationIp]);
    text += QStringLiteral(" at ") + FromWire(record.cells[colDateTime]);
    m += text.toUtf8();
    return m;
}

QByteArray OctetCountedFrame(const QByteArray& message)
{
    // For example, the 5-byte message "hello" becomes "5 hello"; the forwarder strips this prefix
    // when frames go back to its queue.
    return QByteArray::number(message.size()) + ' ' + message;
}
