/*
 * Keeps the board's conditions, keyed by source and destination address, and turns each Off-Line
 * or On-Line alarm and each acknowledgement into a TConditionChange that holds the condition
 * before and after. Alarm, Acknowledge and Put all write through Store, which is the only place
 * that removes a closed condition and keeps m_unacknowledged in step with the hash. Alarm and Put
 * refuse a new open condition once kMaxConditions are held, but an update to one already held
 * always goes through.
 */
#include "logger/core/conditionTable.h"

#include "logger/core/eventTypes.h"

#include <algorithm>

void TConditionTable::Store(const TCondition& before, bool existed, const TCondition& after)
{
    // The old state's share of the count comes off first and the new state's is added after, so
    // the count stays right for any change. A condition for which Closed() holds is dropped and
    // not counted.
    if (existed && !before.acknowledged)
        --m_unacknowledged;
    if (after.Closed()) {
        m_conditions.remove(after.Key());
        return;
    }
    if (!after.acknowledged)
        ++m_unacknowledged;
    m_conditions.insert(after.Key(), after);
}

TConditionChange TConditionTable::Alarm(const TEventRecord& record, qint64 receivedMs)
{
    TConditionChange change;
    if (record.tag != ecOffLine && record.tag != ecOnLine)
        return change;
    // The same address pair always yields the same key, so every alarm of one link finds one
    // condition.
    const TConditionKey key = TCondition::ConditionKey(record.cells[colSourceIp], record.cells[colDestinationIp]);
    const auto it = m_conditions.constFind(key);
    change.existed = it != m_conditions.cend();
    if (change.existed)
        change.before = *it;
    // Starts from the stored condition, or from a default TCondition when there is none, which the
    // opening branch then fills.
    TCondition c = change.before;

    if (record.tag == ecOnLine) {
        // An On-Line alarm with no condition, or one already cleared, returns event None and
        // stores nothing.
        if (!change.existed || !c.active)
            return change;
        c.active = false;
        c.clearedAlarm = record.cells[colDateTime];
        c.clearedReceived = receivedMs;
        change.event = TConditionEvent::Cleared;
    } else if (change.existed && c.active) {
        ++c.repeats;
        c.sourceName = record.cells[colSourceName];
        c.lastAlarm = record.cells[colDateTime];
        c.lastReceived = receivedMs;
        change.event = TConditionEvent::Repeated;
    } else {
        // Only a condition not yet held is refused; a cleared one that opens again already holds
        // its slot.
        if (!change.existed && m_conditions.size() >= kMaxConditions) {
            change.refused = true;
            return change;
        }
        if (change.existed)
            ++c.repeats; // down again before anyone acknowledged the last outage
        c.sourceIp = record.cells[colSourceIp];
        c.destinationIp = record.cells[colDestinationIp];
        c.sourceName = record.cells[colSourceName];
        c.active = true;
        c.acknowledged = false;
        c.acknowledgedBy.clear();
        c.acknowledgedAt = 0;
        // A new outage starts with its since and last times equal, and its old clear and
        // acknowledgement fields are wiped.
        c.sinceAlarm = c.lastAlarm = record.cells[colDateTime];
        c.sinceReceived = c.lastReceived = receivedMs;
        c.clearedAlarm.clear();
        c.clearedReceived = 0;
        change.event = TConditionEvent::Opened;
    }
    change.after = c;
    change.removed = c.Closed();
    Store(change.before, change.existed, c);
    return change;
}

TConditionChange TConditionTable::Acknowledge(TConditionKey key, const QString& user, qint64 atMs)
{
    TConditionChange change;
    const auto it = m_conditions.constFind(key);
    // A missing or already acknowledged condition gives event None with existed false, and nothing
    // changes.
    if (it == m_conditions.cend() || it->acknowledged)
        return change;
    change.existed = true;
    change.before = *it;
    TCondition c = *it;
    c.acknowledged = true;
    c.acknowledgedBy = user;
    c.acknowledgedAt = atMs;
    change.event = TConditionEvent::Acknowledged;
    change.after = c;
    // Acknowledging a condition that was already cleared closes it, so removed is true and Store
    // drops it from the board.
    change.removed = c.Closed();
    Store(change.before, true, c);
    return change;
}

bool TConditionTable::Put(const TCondition& condition)
{
    const auto it = m_conditions.constFind(condition.Key());
    const bool existed = it != m_conditions.cend();
    // A closed condition that is new passes this check, and Store then never inserts it, yet Put
    // returns true.
    if (!existed && !condition.Closed() && m_conditions.size() >= kMaxConditions)
        return false;
    const TCondition before = existed ? *it : TCondition();
    Store(before, existed, condition);
    return true;
}

const TCondition* TConditionTable::Find(TConditionKey key) const
{
    const auto it = m_conditions.constFind(key);
    // Points into the hash, so it holds only until the table next changes.
    return it == m_conditions.cend() ? nullptr : &*it;
}

std::vector<TCondition> TConditionTable::All() const
{
    // Comes out in QHash iteration order, which is unspecified.
    std::vector<TCondition> out;
    out.reserve(size_t(m_conditions.size()));
    for (const TCondition& c : m_conditions)
        out.push_back(c);
    return out;
}
