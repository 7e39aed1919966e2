#pragma once
// The board as a table: one row per condition, ordered by state (active
// unacknowledged, active acknowledged, cleared unacknowledged), then newest
// outage first (received in the same millisecond: by address). Rows move, come and go as conditions change, so that
// views and selections follow them.
#include "logger/core/conditionTable.h"

#include <QAbstractTableModel>
#include <QDateTime>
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
    bcLast,
    bcCleared,
    bcAcknowledgedBy,
    bcAcknowledgedAt
};
inline constexpr int kBoardColumnCount = 12;

class TConditionBoardModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The condition's key (QByteArray) of a row.
    static constexpr int KeyRole = Qt::UserRole;
    // Its TConditionState as an int.
    static constexpr int StateRole = Qt::UserRole + 1;

    using TClock = std::function<QDateTime()>;

    // Shows table, which must outlive the model; clock: now, for durations.
    TConditionBoardModel(const TConditionTable* table, TClock clock, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // After the table changed by change.
    void Apply(const TConditionChange& change);
    // After the table was filled anew.
    void Reset();
    // Durations run, and the event type colours may have changed: every
    // cell anew (views redraw what they show).
    void Refresh();

    QByteArray Key(int row) const { return m_rows[size_t(row)].key; }

private:
    struct TRow {
        int rank;
        qint64 since;
        QByteArray key;
    };
    static TRow RowOf(const TCondition& c);
    static bool Before(const TRow& a, const TRow& b);
    int Find(const TRow& row) const;

    const TConditionTable* m_table;
    TClock m_clock;
    std::vector<TRow> m_rows;
};

// "h:mm:ss", or "Nd h:mm:ss" from a day on; 0 for anything negative.
QString FormatDuration(qint64 ms);
// The local date and time of ms since the epoch, "yyyy-MM-dd HH:mm:ss";
// empty for 0.
QString FormatReceived(qint64 ms);
