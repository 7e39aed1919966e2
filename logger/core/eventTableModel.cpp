/*
 * Shows a TEventStore as a Qt table of six columns. "#" comes from the row number and the other
 * columns from the store's bytes through FromWire, coloured by event code. The constructor, Clear
 * and ResetRows leave at least one row: an empty last row with number 0, which the next alarm
 * fills in place. After ApplyOrder sorts, AddAlarm puts each new row at its sorted place found by
 * InsertPosition, and Clear and ResetRows end that sorted state.
 */
#include "logger/core/eventTableModel.h"

#include "common/latin1.h"
#include "logger/core/alarmMessage.h"
#include "logger/core/eventTypes.h"
#include "logger/core/sortGrid.h"

#include <QBrush>
#include <QFont>
#include <algorithm>

namespace {
const char* const kCaptions[kEventColumnCount]
    = { "#", "Event type", "Event Date/Time", "Source Name", "Source IP", "Destination IP" };
}

TEventTableModel::TEventTableModel(QObject* parent)
    : QAbstractTableModel(parent)
{
    // The empty placeholder row; its number 0 shows a blank "#".
    m_store.Rows().push_back({});
}

int TEventTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_store.Size());
}

int TEventTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kEventColumnCount;
}

QByteArray TEventTableModel::CellText(int row, int column) const
{
    const TEventStore::TRow& r = m_store.Row(size_t(row));
    // Number 0 marks the placeholder, whose "#" is empty.
    if (column == colNumber)
        return r.number ? FormatRowNumber(int(r.number)) : QByteArray();
    const std::string_view cell = m_store.Cell(r, column);
    return QByteArray(cell.data(), qsizetype(cell.size()));
}

TEventRecord TEventTableModel::Record(int row) const
{
    TEventRecord rec;
    for (int c = 0; c < kEventColumnCount; ++c)
        rec.cells[size_t(c)] = CellText(row, c);
    rec.tag = Tag(row);
    return rec;
}

QVariant TEventTableModel::data(const QModelIndex& index, int role) const
{
    // Rejects invalid or child indexes before a row is read.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TEventStore::TRow& r = m_store.Row(size_t(index.row()));
    switch (role) {
    case Qt::DisplayRole: {
        if (index.column() == colNumber)
            return r.number ? FromWire(FormatRowNumber(int(r.number))) : QString();
        const std::string_view cell = m_store.Cell(r, index.column());
        return FromWire(cell.data(), qsizetype(cell.size()));
    }
    case Qt::ForegroundRole:
        // The "#" column is a heading, never coloured; a selected cell is
        // drawn in the highlight colours by the view, whatever this says.
        if (index.column() == colNumber)
            return {};
        return QBrush(EventColor(r.tag));
    default:
        return {};
    }
}

QVariant TEventTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kEventColumnCount)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromLatin1(kCaptions[section]);
    case Qt::FontRole: {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    default:
        return {};
    }
}

Qt::ItemFlags TEventTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void TEventTableModel::Clear()
{
    beginResetModel();
    m_store.Clear();
    m_store.Rows().push_back({});
    m_alarms = 0;
    m_sorted = false;
    endResetModel();
}

void TEventTableModel::ResetRows(TEventStore&& rows, qint64 alarms)
{
    beginResetModel();
    m_store = std::move(rows);
    // A store with no rows still gets the placeholder, so the view always has a row.
    if (m_store.Size() == 0)
        m_store.Rows().push_back({});
    m_alarms = alarms;
    m_sorted = false;
    endResetModel();
}

size_t TEventTableModel::InsertPosition(const TEventStore::TRow& row) const
{
    // After its equals: where a stable sort puts a row that comes last.
    const int column = m_sortColumn;
    // Descending swaps the arguments. UpperBound places the row after all rows with an equal key,
    // where a stable sort puts the last one added.
    if (m_sortAscending)
        return m_store.Rows().UpperBound(
            row, [&](const auto& a, const auto& b) { return RowKeyLess(m_store, a, b, column); });
    return m_store.Rows().UpperBound(
        row, [&](const auto& a, const auto& b) { return RowKeyLess(m_store, b, a, column); });
}

int TEventTableModel::AddAlarm(const TEventRecord& record)
{
    TBlockList<TEventStore::TRow>& rows = m_store.Rows();
    const size_t last = rows.size() - 1;
    // With 3 rows (last = 2), filling the placeholder numbers the alarm 3; otherwise the new row
    // comes after row 2 and is numbered 4.
    const bool intoLast = rows.back().number == 0;
    const TEventStore::TRow row = m_store.AddRecord(record, uint32_t(intoLast ? last + 1 : last + 2));
    ++m_alarms;
    if (intoLast) {
        // The empty last row takes the alarm. Above it the table is in
        // order, so a sort would move the row to the same place as a new one.
        rows.pop_back();
        // Unsorted, or already in place: the filled row stays last, and only its data changes.
        const size_t at = m_sorted ? InsertPosition(row) : last;
        if (at == last) {
            rows.push_back(row);
            emit dataChanged(index(int(last), 0), index(int(last), kEventColumnCount - 1));
        } else {
            // The placeholder goes back for a moment so that row last exists when beginMoveRows is
            // called. Qt's destination is the row that the moved row will come before.
            rows.push_back({});
            beginMoveRows({}, int(last), int(last), {}, int(at));
            rows.pop_back();
            rows.insert(at, row);
            endMoveRows();
            emit dataChanged(index(int(at), 0), index(int(at), kEventColumnCount - 1));
        }
        return int(at);
    }
    // A new row is appended, or inserted at its sorted place, when the last row is already an
    // alarm.
    const size_t at = m_sorted ? InsertPosition(row) : last + 1;
    beginInsertRows({}, int(at), int(at));
    rows.insert(at, row);
    endInsertRows();
    return int(at);
}

void TEventTableModel::ApplyColors()
{
    // From column 1 on, since "#" is never coloured; only the foreground role changes.
    if (rowCount() > 0)
        emit dataChanged(index(0, 1), index(rowCount() - 1, kEventColumnCount - 1), { Qt::ForegroundRole });
}

void TEventTableModel::ApplyOrder(const std::vector<uint32_t>& order, int column, bool ascending)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    if (!before.isEmpty()) {
        // Only the rows that something points at need their new place.
        std::vector<bool> wanted(order.size());
        for (const QModelIndex& idx : before)
            wanted[size_t(idx.row())] = true;
        std::vector<std::pair<uint32_t, int>> moved; // old row, new row
        for (size_t i = 0; i < order.size(); ++i)
            if (wanted[order[i]])
                moved.emplace_back(order[i], int(i));
        std::sort(moved.begin(), moved.end());
        after.reserve(before.size());
        for (const QModelIndex& idx : before) {
            const auto it = std::lower_bound(moved.begin(), moved.end(), std::make_pair(uint32_t(idx.row()), 0));
            after.append(index(it->second, idx.column()));
        }
    }
    // Reordered after the new places are worked out and before the persistent indexes are moved to
    // them.
    m_store.Rows().Reorder(order);
    if (!before.isEmpty())
        changePersistentIndexList(before, after);
    m_sorted = true;
    m_sortColumn = column;
    m_sortAscending = ascending;
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
