#pragma once
// What the event grid's hidden row header needs of a table: how many rows
// there are. Every row is 20 pixels high and none is hidden, so which row
// came or went does not matter to the header; told that a row came at the
// end, it appends its record for the row instead of moving the records of
// all rows below a new alarm placed in the middle of a large sorted table.
#include <QAbstractTableModel>
#include <QList>
#include <QPointer>

class TRowCountModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TRowCountModel(QObject* parent = nullptr);

    // Follows source from now on; connect this before any view of source,
    // so the count is right when the views hear of a change.
    void SetSource(QAbstractItemModel* source);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void Added(int count);
    void Removed(int count);
    void Recount();

    QPointer<QAbstractItemModel> m_source;
    QList<QMetaObject::Connection> m_connections;
    int m_rows = 0;
};
