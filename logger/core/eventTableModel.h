#pragma once
// The rows of an event table: six single-byte texts and the event type tag
// each, kept compactly (TEventStore), so a day of a million alarms stays
// about the size of its log and sorting only moves small row records.
#include "logger/core/eventRecord.h"
#include "logger/core/eventStore.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <string_view>
#include <vector>

class TEventTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TEventTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Leaves one empty data row with tag 0.
    void Clear();

    // The cell text as bytes ("#" formatted with "%.02d", empty in an empty row).
    QByteArray CellText(int row, int column) const;
    TEventRecord Record(int row) const;
    int Tag(int row) const { return m_store.Row(size_t(row)).tag; }
    // "#" cell empty: the row never received an alarm or a good log line.
    bool RowEmpty(int row) const { return m_store.Row(size_t(row)).number == 0; }
    // Rows that are not empty.
    qint64 AlarmCount() const { return m_alarms; }

    // Puts an alarm into the table the way a new alarm goes in: into the last
    // row when its "#" is empty, otherwise into a new row. "#" becomes the
    // row's position counted from 1. When the table is in the order of its
    // last sort, the row goes where that sort would put it (after its
    // equals), found by binary search, and the order is kept.
    // Returns the row it landed in.
    int AddAlarm(const TEventRecord& record);

    // Redraws the text colours after a change of the event type colours.
    void ApplyColors();

    // For the sort: whether the rows are in the order of (column, ascending)
    // since the last sort.
    bool IsSortedBy(int column, bool ascending) const
    {
        return m_sorted && m_sortColumn == column && m_sortAscending == ascending;
    }

    // The bytes of cell 1..5 of a row, without a copy.
    std::string_view TextKey(int row, int column) const { return m_store.Cell(m_store.Row(size_t(row)), column); }
    const TEventStore& Store() const { return m_store; }

    // Reorders the rows: the new row i is the old row order[i]. Selections
    // follow their rows. Marks the table as sorted by (column, ascending).
    void ApplyOrder(const std::vector<uint32_t>& order, int column, bool ascending);

    // For the log loader: replace all rows at once (at least one row is
    // kept); alarms: the rows that are not empty.
    void ResetRows(TEventStore&& rows, qint64 alarms);

private:
    size_t InsertPosition(const TEventStore::TRow& row) const;

    TEventStore m_store;
    qint64 m_alarms = 0;
    bool m_sorted = false;
    int m_sortColumn = 0;
    bool m_sortAscending = false;
};
