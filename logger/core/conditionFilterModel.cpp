/*
 * Lets through only the board's rows whose source name or source address contains the trimmed
 * text, ignoring case; an empty text lets every row through.
 */
#include "logger/core/conditionFilterModel.h"

#include "logger/core/conditionBoardModel.h"

void TConditionFilterModel::SetSourceText(const QString& text)
{
    const QString trimmed = text.trimmed();
    // The same text after trimming skips a needless refiltering.
    if (trimmed == m_text)
        return;
    m_text = trimmed;
    invalidateFilter();
}

bool TConditionFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (m_text.isEmpty())
        return true;
    const QAbstractItemModel* m = sourceModel();
    for (int column : { int(bcSourceName), int(bcSourceIp) })
        if (m->index(sourceRow, column, sourceParent).data().toString().contains(m_text, Qt::CaseInsensitive))
            return true;
    return false;
}
