/*
 * Keeps two sorted lists of rows over the condition table: m_rows, updated at once by Apply, and
 * m_shown, the order the views were last told, copied from m_rows at Flush or Reset. data() reads
 * each condition fresh from the table by the shown row's key, so cells are current between flushes
 * and only the row order lags. Apply needs the condition as it stood before the change to find its
 * old row, because rows are ordered by state and reception time, not by key alone. A single-shot
 * timer batches changes so that one Flush follows the first change within kFlushMs.
 */
#include "logger/core/conditionBoardModel.h"

#include "common/latin1.h"
#include "logger/core/conditionSymbol.h"
#include "logger/core/eventTypes.h"

#include <QBrush>
#include <QFont>
#include <algorithm>

namespace {

const char* const kCaptions[kBoardColumnCount] = { "State", "Source Name", "Source IP", "Destination IP", "Since",
    "Received", "Duration", "Repeats", "Acknowledged by", "Acknowledged at", "Last Off-Line", "Cleared" };

QColor StateColor(TConditionState state)
{
    // Cleared takes the On-Line event colour and both active states the Off-Line one, so
    // acknowledged and unacknowledged active rows differ by symbol shape and font, not colour.
    return EventColor(state == TConditionState::ClearedUnacknowledged ? ecOnLine : ecOffLine);
}

} // namespace

QString FormatDuration(qint64 ms)
{
    // A negative span shows as zero. Example: 90061000 ms is 90061 s, which is one day plus 3661
    // s, giving "1d 1:01:01"; hours wrap at 24 because the days carry them.
    const qint64 s = std::max<qint64>(ms, 0) / 1000;
    const qint64 days = s / 86400;
    const QString time = QStringLiteral("%1:%2:%3")
                             .arg((s / 3600) % 24)
                             .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
                             .arg(s % 60, 2, 10, QLatin1Char('0'));
    return days > 0 ? QStringLiteral("%1d %2").arg(days).arg(time) : time;
}

QString FormatReceived(qint64 ms)
{
    if (ms == 0)
        return {};
    // Local time, while the clock gives UTC; 0 is the unset value of these fields and shows empty.
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

TConditionBoardModel::TConditionBoardModel(const TConditionTable* table, TClock clock, QObject* parent)
    : QAbstractTableModel(parent)
    , m_table(table)
    , m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTimeUtc(); }; // no time zone to look up per alarm
    m_flushSoon.setSingleShot(true);
    m_flushSoon.setInterval(kFlushMs);
    connect(&m_flushSoon, &QTimer::timeout, this, &TConditionBoardModel::Flush);
    Reset();
}

TConditionBoardModel::TRow TConditionBoardModel::RowOf(const TCondition& c)
{
    // The rank is the state's numeric value, which follows the board order of the state enum.
    return { int(c.State()), c.sinceReceived, c.Key() };
}

// The single ordering used by every sort and search here; the key breaks ties, so distinct
// conditions never compare equal and Find lands on one row.
bool TConditionBoardModel::Before(const TRow& a, const TRow& b)
{
    if (a.rank != b.rank)
        return a.rank < b.rank;
    if (a.since != b.since)
        return a.since > b.since; // newest first
    return a.key < b.key;
}

int TConditionBoardModel::Find(const TRow& row) const
{
    // The row must carry the rank and since it had when it was inserted; built from changed values
    // it would search in the wrong place and give -1.
    const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), row, Before);
    if (it == m_rows.end() || it->key != row.key)
        return -1;
    return int(it - m_rows.begin());
}

int TConditionBoardModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

int TConditionBoardModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kBoardColumnCount;
}

QVariant TConditionBoardModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // A row removed from the table since the last Flush shows nothing.
    const TCondition* c = m_table->Find(m_shown[size_t(index.row())].key);
    if (!c)
        return {};
    const TConditionState state = c->State();
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case bcState:
            return ConditionStateName(state);
        case bcSourceName:
            return FromWire(c->sourceName);
        case bcSourceIp:
            return FromWire(c->sourceIp);
        case bcDestinationIp:
            return FromWire(c->destinationIp);
        case bcSince:
            return FromWire(c->sinceAlarm);
        case bcReceived:
            return FormatReceived(c->sinceReceived);
        case bcDuration:
            // While active, the outage runs until now; once cleared, it ends at the On-Line's
            // reception. Refresh re-emits every cell so this column keeps counting.
            return FormatDuration((c->active ? m_clock().toMSecsSinceEpoch() : c->clearedReceived) - c->sinceReceived);
        case bcRepeats:
            return c->repeats;
        case bcLast:
            return c->repeats > 0 ? FromWire(c->lastAlarm) : QString();
        case bcCleared:
            return FromWire(c->clearedAlarm);
        case bcAcknowledgedBy:
            return c->acknowledgedBy;
        case bcAcknowledgedAt:
            return FormatReceived(c->acknowledgedAt);
        default:
            return {};
        }
    case Qt::ForegroundRole:
        return QBrush(StateColor(state));
    case Qt::FontRole:
        // Bold until acknowledged, for cleared and active rows alike.
        if (!c->acknowledged) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::DecorationRole:
        if (index.column() == bcState)
            return ConditionSymbolIcon(state, StateColor(state));
        return {};
    case Qt::ToolTipRole:
        if (index.column() == bcReceived || index.column() == bcDuration)
            return QStringLiteral("Received %1").arg(FormatReceived(c->sinceReceived))
                + (c->active ? QString() : QStringLiteral(", cleared %1").arg(FormatReceived(c->clearedReceived)));
        if (index.column() == bcLast && c->repeats > 0)
            return QStringLiteral("Received %1").arg(FormatReceived(c->lastReceived));
        return {};
    case kKeyRole:
        return QVariant::fromValue(c->Key());
    case kStateRole:
        return int(state);
    default:
        return {};
    }
}

QVariant TConditionBoardModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kBoardColumnCount)
        return {};
    return QString::fromLatin1(kCaptions[section]);
}

void TConditionBoardModel::Apply(const TConditionChange& change)
{
    if (change.event == TConditionEvent::None)
        return;
    // change.before, not after: the old row is sorted by the old state and since, so only those
    // values find it. A removed condition gets no new row.
    const int from = change.existed ? Find(RowOf(change.before)) : -1;
    if (from >= 0)
        m_rows.erase(m_rows.begin() + from);
    if (!change.removed) {
        const TRow now = RowOf(change.after);
        m_rows.insert(std::lower_bound(m_rows.begin(), m_rows.end(), now, Before), now);
    }
    m_changed = true;
    // Not restarted while running, so a steady storm still flushes kFlushMs after its first change
    // instead of being put off for as long as alarms keep coming.
    if (!m_flushSoon.isActive())
        m_flushSoon.start();
}

void TConditionBoardModel::Flush()
{
    m_flushSoon.stop();
    if (!m_changed)
        return;
    m_changed = false;
    // If every row kept its place, a dataChanged over all cells is enough and selections stay
    // where they are.
    const bool sameRows = m_rows.size() == m_shown.size()
        && std::equal(
            m_rows.begin(), m_rows.end(), m_shown.begin(), [](const TRow& a, const TRow& b) { return a.key == b.key; });
    if (sameRows) {
        m_shown = m_rows;
        Refresh();
        return;
    }
    emit layoutAboutToBeChanged();
    // Selections and the current row go with their conditions; those of a
    // condition that left the board go.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before) {
        // Each persistent index's old row number gives its key through m_shown, and the
        // condition's current place is searched in m_rows; a condition gone from the table maps to
        // an invalid index, which drops its selection.
        const TCondition* c = m_table->Find(m_shown[size_t(old.row())].key);
        const auto it = c ? std::lower_bound(m_rows.begin(), m_rows.end(), RowOf(*c), Before) : m_rows.end();
        after.append(it == m_rows.end() ? QModelIndex() : createIndex(int(it - m_rows.begin()), old.column()));
    }
    m_shown = m_rows;
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

void TConditionBoardModel::Reset()
{
    m_flushSoon.stop();
    m_changed = false;
    // Rebuilds both lists from the whole table and drops any pending flush, since a reset already
    // tells the views everything.
    beginResetModel();
    m_rows.clear();
    for (const TCondition& c : m_table->All())
        m_rows.push_back(RowOf(c));
    std::sort(m_rows.begin(), m_rows.end(), Before);
    m_shown = m_rows;
    endResetModel();
}

void TConditionBoardModel::Refresh()
{
    // With no rows, index(-1, ...) would be invalid, so nothing is emitted.
    if (!m_shown.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, kBoardColumnCount - 1));
}
