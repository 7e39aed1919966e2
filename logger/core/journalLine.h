#pragma once
// One line of the board's journal: a change of a condition with the whole
// condition as it stands after it, tab-separated, percent-encoded texts, a
// CRC-32 at the end. Format in the README ("The board's journal"). Reading
// takes a line only exactly as it would have been written.
#include "logger/core/condition.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// Longer lines are not read (none is ever written).
inline constexpr qsizetype kMaxJournalLine = 1024;

struct TJournalEntry {
    TConditionEvent event = TConditionEvent::None; // None: a snapshot line
    TCondition condition; // as it stands after the event; Closed(): gone
};

// One line, '\n' included.
QByteArray FormatJournalLine(TConditionEvent event, const TCondition& condition);
// A line without its '\n'; empty when it is not exactly what
// FormatJournalLine writes (fields, limits, check sum).
std::optional<TJournalEntry> ParseJournalLine(QByteArrayView line);
