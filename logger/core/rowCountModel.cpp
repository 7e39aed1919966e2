/*
 * Mirrors only the top-level row count of a source model as a one-column table that holds no data.
 * SetSource wires the source's insert and remove signals to Added and Removed, which report the
 * same number of rows at the end of this table, whatever place the source used. Resets, and layout
 * changes that alter the count, go through Recount as a full reset. m_rows is the only count kept
 * and is what rowCount returns.
 */
#include "logger/core/rowCountModel.h"

TRowCountModel::TRowCountModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void TRowCountModel::SetSource(QAbstractItemModel* source)
{
    // Old connections go first, so switching sources never leaves the previous source feeding
    // Added or Removed.
    for (const QMetaObject::Connection& c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_source = source;
    if (source) {
        m_connections = {
            connect(source, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex& parent, int first, int last) {
                    // Only top-level rows count; rows under a valid parent are ignored. For
                    // example, first 3 and last 5 add 3 rows.
                    if (!parent.isValid())
                        Added(last - first + 1);
                }),
            connect(source, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex& parent, int first, int last) {
                    if (!parent.isValid())
                        Removed(last - first + 1);
                }),
            connect(source, &QAbstractItemModel::modelReset, this, &TRowCountModel::Recount),
            // A layout change keeps the count; should it not, start afresh.
            connect(source, &QAbstractItemModel::layoutChanged, this,
                [this] {
                    if (m_source && m_source->rowCount() != m_rows)
                        Recount();
                }),
            connect(source, &QObject::destroyed, this, [this] { SetSource(nullptr); }),
        };
    }
    // Recount runs even for a null source, bringing the count to 0.
    Recount();
}

int TRowCountModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int TRowCountModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant TRowCountModel::data(const QModelIndex&, int) const
{
    return {};
}

void TRowCountModel::Added(int count)
{
    // Rows are always announced at the end: with m_rows 10 and count 3, rows 10..12 are inserted.
    beginInsertRows({}, m_rows, m_rows + count - 1);
    m_rows += count;
    endInsertRows();
}

void TRowCountModel::Removed(int count)
{
    // Removal always takes the last rows: with m_rows 10 and count 3, rows 7..9 go.
    beginRemoveRows({}, m_rows - count, m_rows - 1);
    m_rows -= count;
    endRemoveRows();
}

void TRowCountModel::Recount()
{
    beginResetModel();
    m_rows = m_source ? m_source->rowCount() : 0;
    endResetModel();
}
