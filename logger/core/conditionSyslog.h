#pragma once
// A change of a condition on the board as an RFC 5424 syslog message, beside
// the alarms in the central log: MSGID ConditionOpen, ConditionClear or
// ConditionAck, structured data [condition@32473 ...], a readable text.
// Pure functions.
#include "logger/core/condition.h"
#include "logger/core/syslogMessage.h"

#include <QByteArray>
#include <QByteArrayView>

inline constexpr const char* kConditionSdId = "condition@32473";
inline constexpr int kSeverityInformational = 6;

// Whether a change is forwarded at all: opens, clears, acknowledgements.
bool ConditionForwarded(TConditionEvent event);

// Opened: warning (a link went down); cleared: notice; acknowledged:
// informational.
int ConditionSeverity(TConditionEvent event);

// "<PRI>1 TIMESTAMP HOST Alarmkeeper PID MSGID [condition@32473 event=..
// state=.. sourceName=.. sourceIp=.. destIp=.. since=.. received=..
// repeats=.. cleared=.. ackBy=.. ackAt=..] text". Times of reception and
// acknowledgement in RFC 3339 UTC; the alarm's own times as shown.
QByteArray FormatConditionMessage(
    TConditionEvent event, const TCondition& condition, const TSyslogOrigin& origin, QByteArrayView timestamp);
