/*
 * A batch window built around a TFleetBatch that owns the row model the table shows. The delegate
 * draws each row's progress as a bar. The model's dataChanged keeps the totals label current while
 * the batch runs. The batch's finished signal turns Cancel off and Save and Close on, and shows
 * the final summary. Escape and the frame's close button are both sent to TellStillRunning while
 * the batch runs.
 */
#include "admin/maintenance/frmFleet.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The progress column as a bar, where a row has progress to show.
class TProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Qt::UserRole holds the row's percent; for example, 42 draws a bar filled 42 of 100 with the
    // text "42 %".
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int percent = index.data(Qt::UserRole).toInt();
        // toInt() on a missing value gives 0, so validity is checked to tell "no progress" from 0
        // %; a negative value also falls back to the plain cell.
        if (!index.data(Qt::UserRole).isValid() || percent < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionProgressBar bar;
        // The bar is inset 2 pixels on each side so it does not cover the grid lines.
        bar.rect = option.rect.adjusted(2, 2, -2, -2);
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = percent;
        bar.text = QStringLiteral("%1 %").arg(percent);
        bar.textVisible = true;
        bar.state = option.state | QStyle::State_Horizontal;
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
    }
};

} // namespace

TfmFleet::TfmFleet(
    QWidget* owner, const QString& what, TFleetSettings settings, std::vector<std::shared_ptr<TFleetServer>> servers)
    : QDialog(owner, Qt::Window)
{
    setObjectName(QStringLiteral("fmFleet"));
    // The window deletes itself when closed, and the batch goes with it as its child.
    setAttribute(Qt::WA_DeleteOnClose);
    // The count is read before servers is moved into the batch, because the vector is empty
    // afterwards.
    const int count = int(servers.size());
    // Only the header shows the clamped value, for example 0 shown as 1; the settings reach the
    // batch as given.
    const int atOnce = std::clamp(settings.parallel, 1, kFleetParallelMost);
    setWindowTitle(TFleetBatch::OperationName(settings.kind));
    resize(760, 560);
    Batch = new TFleetBatch(std::move(settings), std::move(servers), this);

    lbCommand = new QLabel(QStringLiteral("%1 on %2 I/O servers, %3 at a time").arg(what).arg(count).arg(atOnce), this);
    QFont bold = lbCommand->font();
    bold.setBold(true);
    lbCommand->setFont(bold);
    xgRows = new QTableView(this);
    xgRows->setObjectName(QStringLiteral("xgRows"));
    xgRows->setModel(Batch->Rows());
    xgRows->setItemDelegateForColumn(TFleetRowModel::colProgress, new TProgressDelegate(xgRows));
    xgRows->verticalHeader()->setVisible(false);
    // Row height is the font height plus 6 pixels.
    xgRows->verticalHeader()->setDefaultSectionSize(xgRows->fontMetrics().height() + 6);
    xgRows->setSelectionBehavior(QAbstractItemView::SelectRows);
    xgRows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    xgRows->setWordWrap(false);
    xgRows->setColumnWidth(TFleetRowModel::colNumber, 30);
    xgRows->setColumnWidth(TFleetRowModel::colServer, 110);
    xgRows->setColumnWidth(TFleetRowModel::colState, 320);
    xgRows->setColumnWidth(TFleetRowModel::colProgress, 110);
    xgRows->horizontalHeader()->setStretchLastSection(true);
    lbSummary = new QLabel(this);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnSave = new QPushButton(QStringLiteral("Save CSV..."), this);
    // Save and Close stay disabled until BatchFinished.
    btnSave->setEnabled(false);
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lbSummary, 1);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnSave);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbCommand);
    layout->addWidget(xgRows, 1);
    layout->addLayout(buttons);

    connect(btnCancel, &QPushButton::clicked, this, &TfmFleet::btnCancelClick);
    connect(btnSave, &QPushButton::clicked, this, &TfmFleet::btnSaveClick);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(Batch, &TFleetBatch::finished, this, &TfmFleet::BatchFinished);
    // Each row change refreshes the totals.
    connect(Batch->Rows(), &QAbstractItemModel::dataChanged, this, &TfmFleet::ShowProgress);
}

void TfmFleet::Start()
{
    Batch->Start();
    // The totals are shown at once, before any row has changed.
    ShowProgress();
}

void TfmFleet::ShowProgress()
{
    // Once the batch is no longer running, the "Summary:" text set by BatchFinished is not
    // overwritten.
    if (Batch->Running())
        lbSummary->setText(Batch->Rows()->Totals());
}

void TfmFleet::btnCancelClick()
{
    Batch->Cancel();
    // The batch still runs until it finishes, so Close stays disabled; only a second Cancel click
    // is prevented.
    btnCancel->setEnabled(false);
}

void TfmFleet::BatchFinished()
{
    btnCancel->setEnabled(false);
    btnSave->setEnabled(true);
    btnClose->setEnabled(true);
    lbSummary->setText(QStringLiteral("Summary: ") + Batch->Rows()->Totals());
    // The signal is emitted after the buttons and summary are updated.
    emit batchFinished();
}

bool TfmFleet::SaveCsv(const QString& path, QString* why) const
{
    QFile file(path);
    // Truncate keeps a shorter summary from leaving the tail of an older file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (why)
            *why = file.errorString();
        return false;
    }
    const QByteArray text = Batch->Rows()->Csv(Batch->OperationName()).toUtf8();
    // A short write or a failed flush counts as failure, reported with the file's error text.
    if (file.write(text) != text.size() || !file.flush()) {
        if (why)
            *why = file.errorString();
        return false;
    }
    return true;
}

void TfmFleet::btnSaveClick()
{
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("CSV files (*.csv)"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QString why;
    if (!SaveCsv(dialog.selectedFiles().first(), &why))
        QMessageBox::warning(this, QStringLiteral("TwinlaneAdmin"),
            QStringLiteral("Cannot save the summary to \"%1\": %2").arg(dialog.selectedFiles().first(), why));
}

void TfmFleet::reject()
{
    if (Batch->Running())
        TellStillRunning();
    else
        QDialog::reject();
}

void TfmFleet::closeEvent(QCloseEvent* event)
{
    if (Batch->Running()) {
        // Ignoring the event keeps the window open.
        event->ignore();
        TellStillRunning();
    } else {
        QDialog::closeEvent(event);
    }
}

void TfmFleet::TellStillRunning()
{
    // Closing would leave servers mid-record with no one watching them.
    QMessageBox::information(this, QStringLiteral("TwinlaneAdmin"),
        QStringLiteral("The servers are still at work. Cancel first, or wait until they have finished."));
}
