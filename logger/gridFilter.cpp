/*
 * Switches an event grid between showing the event table directly and showing it through a
 * filtering proxy, whenever the filter bar reports a new filter, and keeps the bar's "shown of
 * total" count current. The proxy is attached to the table only while a filter is active.
 * Otherwise row lists and row lookups go straight to the table. Count refreshes caused by inserted
 * or changed rows are gathered by a single-shot timer, while a model reset refreshes at once.
 * Export writes the rows now shown, through replaceable path and error callbacks.
 */
#include "logger/gridFilter.h"

#include "logger/core/csvExport.h"
#include "logger/core/eventFilterModel.h"
#include "logger/core/eventTableModel.h"
#include "logger/eventGrid.h"
#include "logger/filterBar.h"
#include "logger/messageBoxes.h"

#include <QFileDialog>
#include <QItemSelectionModel>
#include <QTimer>
#include <QToolButton>

TGridFilter::TGridFilter(TEventGrid* grid, TEventTableModel* table, QWidget* barParent)
    : QObject(grid)
    , m_grid(grid)
    , m_table(table)
    , m_bar(new TFilterBar(barParent))
    , m_filterModel(new TEventFilterModel(this))
    , m_countTimer(new QTimer(this))
{
    // Single-shot, and CountLater never restarts it while it runs, so a burst of changes gives one
    // refresh kCountRefreshMs after the first change of the burst.
    m_countTimer->setSingleShot(true);
    m_countTimer->setInterval(kCountRefreshMs);
    connect(m_countTimer, &QTimer::timeout, this, &TGridFilter::ShowCount);
    connect(m_bar, &TFilterBar::FilterChanged, this, &TGridFilter::SetFilter);
    // The row stands above the table: Tab reaches it first.
    QWidget::setTabOrder(m_bar->btnExport, grid);
    connect(m_bar->btnExport, &QToolButton::clicked, this, &TGridFilter::Export);
    // Kept as a replaceable member so the file dialog can be swapped out; Export treats an empty
    // result as cancelled and writes nothing.
    askExportPath = [](QWidget* parent) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Export Shown Alarms"), QString(),
            QStringLiteral("Log files (*.log *.csv);;All files (*)"));
    };
    showError = ShowErrorBox;
    // Loading, clearing and new rows change the count.
    connect(m_table, &QAbstractItemModel::modelReset, this, &TGridFilter::ShowCount);
    connect(m_table, &QAbstractItemModel::rowsInserted, this, &TGridFilter::CountLater);
    connect(m_table, &QAbstractItemModel::dataChanged, this, &TGridFilter::CountLater);
    ShowCount();
}

void TGridFilter::SetFilter(const TEventFilter& filter)
{
    const bool active = filter.Active();
    // Taken before setModel, because switching the model leaves the grid with a new selection
    // model; the old one is deleted below only if it was really replaced.
    QItemSelectionModel* old = m_grid->selectionModel();
    if (active) {
        // The table is attached to the proxy only on the change from inactive to active; while a
        // filter stays active, only the filter is replaced.
        if (!m_active)
            m_filterModel->SetTable(m_table);
        m_filterModel->SetFilter(filter);
        if (!m_active)
            m_grid->setModel(m_filterModel);
    } else if (m_active) {
        m_grid->setModel(m_table);
        // Detached only after the grid has left the proxy, so the proxy holds no table while no
        // filter is active; the inactive filter is still passed on so the proxy's filter matches
        // the bar's.
        m_filterModel->SetTable(nullptr);
        m_filterModel->SetFilter(filter);
    }
    if (active != m_active) {
        m_active = active;
        if (old && old != m_grid->selectionModel())
            old->deleteLater();
        emit GridModelChanged();
    }
    ShowCount();
}

std::vector<int> TGridFilter::ShownTableRows() const
{
    if (m_active)
        return m_filterModel->ShownTableRows();
    std::vector<int> rows;
    // Without a filter the shown rows are the non-empty table rows in table order; for example,
    // rows 0 to 4 with row 2 empty give {0, 1, 3, 4}.
    for (int r = 0; r < m_table->rowCount(); ++r)
        if (!m_table->RowEmpty(r))
            rows.push_back(r);
    return rows;
}

int TGridFilter::GridRow(int tableRow) const
{
    if (!m_active)
        return tableRow;
    return m_filterModel->mapFromSource(m_table->index(tableRow, 0)).row();
}

qint64 TGridFilter::TotalCount() const
{
    return m_table->AlarmCount();
}

void TGridFilter::CountLater()
{
    if (!m_countTimer->isActive())
        m_countTimer->start();
}

void TGridFilter::ShowCount()
{
    const qint64 total = TotalCount();
    // While filtering, the shown number is the proxy's row count; otherwise both numbers are the
    // table's alarm count.
    m_bar->ShowCount(m_active ? m_filterModel->rowCount() : total, total);
}

void TGridFilter::Export()
{
    const QString path = askExportPath(m_grid->window());
    if (path.isEmpty())
        return;
    QString error;
    // Rows are taken from the table in table order, not from the proxy; a failure passes the
    // export's error text to showError.
    if (!ExportRows(*m_table, ShownTableRows(), path, &error))
        showError(m_grid->window(), error);
}
