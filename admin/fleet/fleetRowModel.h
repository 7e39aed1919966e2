#pragma once
// The rows of a batch, one per server: its state, its progress and, at the
// end, its result; the summary table, also as CSV.
#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

enum class TFleetState { Waiting, Password, Record, Committing, Restarting, BackOnline, Failed, Cancelled };

struct TFleetRow {
    QString server;
    TFleetState state = TFleetState::Waiting;
    int record = 0; // from 1, with Record and Committing
    int records = 0;
    uint64_t sent = 0; // bytes of the whole package
    uint64_t total = 0; // 0: no progress to show (restart, reset)
    QString detail; // BackOnline, Failed: what happened
    double seconds = 0; // from the server's start to its end
    bool started = false;
    bool done = false;
    // "waiting", "password", "record 2 of 4", "committing record 2 of 4",
    // "restarting", "back online after 9 s", "failed: ...", "cancelled".
    QString StateText() const;
    // 0 to 100, -1 for none.
    int Percent() const;
};

class TFleetRowModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { colNumber, colServer, colState, colProgress, colSeconds, colCount };
    explicit TFleetRowModel(QObject* parent = nullptr);

    void SetRows(std::vector<TFleetRow> rows);
    const std::vector<TFleetRow>& Rows() const { return m_rows; }
    const TFleetRow& Row(int index) const { return m_rows.at(size_t(index)); }
    void Update(int index, const TFleetRow& row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The summary: "server,operation,result,detail,seconds" and one line
    // per server; result is "ok", "failed" or "cancelled".
    QString Csv(const QString& operation) const;
    // "12 done, 1 failed, 2 cancelled, 4 at work, 3 waiting" (the kinds
    // there are).
    QString Totals() const;

private:
    std::vector<TFleetRow> m_rows;
};
