#pragma once
// The board as a table: one row per condition, ordered by state (active
// unacknowledged, active acknowledged, cleared unacknowledged), then newest
// outage first (received in the same millisecond: by address).
//
// Views learn of the changes kFlushMs after the first of them, not once per
// alarm: in a storm that is hundreds of alarms, and a row moved, added or
// removed per alarm would cost the views more than the board itself. Rows
// then change place through layoutChanged, with selections following their
// conditions.
#include "logger/core/conditionTable.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QTimer>
#include <functional>
#include <vector>

enum TBoardColumn {
    bcState = 0,
    bcSourceName,
    bcSourceIp,
    bcDestinationIp,
    bcSince,
    bcReceived,
    bcDuration,
    bcRepeats,
    bcAcknowledgedBy,
    bcAcknowledgedAt,
    bcLast,
    bcCleared
};
inline constexpr int kBoardColumnCount = 12;

class TConditionBoardModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Views hear of changes at most this late (and this often).
    static constexpr int kFlushMs = 100;

    // The condition's key (TConditionKey) of a row.
    static constexpr int kKeyRole = Qt::UserRole;
    // Its TConditionState as an int.
    static constexpr int kStateRole = Qt::UserRole + 1;

    using TClock = std::function<QDateTime()>;

    // Shows table, which must outlive the model; clock: now, for durations.
    TConditionBoardModel(const TConditionTable* table, TClock clock, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // After the table changed by change; views hear of it at Flush.
    void Apply(const TConditionChange& change);
    // Tells the views what changed since the last time; called by itself
    // kFlushMs after a change.
    void Flush();
    // After the table was filled anew; views hear of it at once.
    void Reset();
    // Durations run, and the event type colours may have changed: every
    // cell anew (views redraw what they show).
    void Refresh();

    TConditionKey Key(int row) const { return m_shown[size_t(row)].key; }

private:
    struct TRow {
        int rank;
        qint64 since;
        TConditionKey key;
    };
    static TRow RowOf(const TCondition& c);
    static bool Before(const TRow& a, const TRow& b);
    int Find(const TRow& row) const;

    const TConditionTable* m_table;
    TClock m_clock;
    std::vector<TRow> m_rows; // the board as it is, in order
    std::vector<TRow> m_shown; // the rows as the views know them
    bool m_changed = false;
    QTimer m_flushSoon;
};

// "h:mm:ss", or "Nd h:mm:ss" from a day on; 0 for anything negative.
QString FormatDuration(qint64 ms);
// The local date and time of ms since the epoch, "yyyy-MM-dd HH:mm:ss";
// empty for 0.
QString FormatReceived(qint64 ms);
