#pragma once
// The conditions on the board and how alarms and acknowledgements change
// them. No files, no signals: the board (TConditionBoard) journals and shows
// what this returns.
//
//   Off-Line, no condition       -> opened (active, unacknowledged)
//   Off-Line, active             -> repeated (count and last time)
//   Off-Line, cleared            -> opened again: a new outage, repeats go on
//   On-Line, active              -> cleared; gone when it was acknowledged
//   On-Line, cleared or none     -> nothing
//   acknowledge, unacknowledged  -> acknowledged; gone when it was cleared
//   Cold Start, Warm Start       -> nothing
#include "logger/core/condition.h"
#include "logger/core/eventRecord.h"

#include <QHash>
#include <vector>

struct TConditionChange {
    TConditionEvent event = TConditionEvent::None;
    TCondition before; // as it stood; only when existed
    TCondition after; // as it stands now (or last stood, when removed)
    bool existed = false;
    bool removed = false; // cleared and acknowledged: off the board
    bool refused = false; // a new condition, but the board is full
};

class TConditionTable {
public:
    // More than any site has links; a sender that makes up destinations
    // can't grow the board without end.
    static constexpr int kMaxConditions = 10000;

    // An accepted alarm, received at receivedMs (ms since the epoch).
    TConditionChange Alarm(const TEventRecord& record, qint64 receivedMs);
    TConditionChange Acknowledge(TConditionKey key, const QString& user, qint64 atMs);

    // For the journal: sets a condition as it was recorded (a closed one is
    // removed). False when the board is full and it is new.
    bool Put(const TCondition& condition);
    void Clear()
    {
        m_conditions.clear();
        m_unacknowledged = 0;
    }

    const TCondition* Find(TConditionKey key) const;
    int Count() const { return int(m_conditions.size()); }
    int UnacknowledgedCount() const { return m_unacknowledged; }
    std::vector<TCondition> All() const;

private:
    void Store(const TCondition& before, bool existed, const TCondition& after);

    QHash<TConditionKey, TCondition> m_conditions;
    int m_unacknowledged = 0;
};
