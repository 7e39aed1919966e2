#pragma once
// The board through a filter by source: the rows whose source name or
// source address holds the text, case aside. Keeps the board's order.
#include <QSortFilterProxyModel>

class TConditionFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void SetSourceText(const QString& text);
    const QString& SourceText() const { return m_text; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString m_text;
};
