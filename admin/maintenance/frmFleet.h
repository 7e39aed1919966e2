#pragma once
// The window of a batch: one row per server with its state and progress,
// Cancel while it runs, and at the end the summary, which can be saved as
// CSV. Not modal: the operator works on meanwhile.
#include "admin/fleet/fleetBatch.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTableView;

class TfmFleet : public QDialog {
    Q_OBJECT
public:
    // what: the command as the header shows it ("Firmware Update with app.skp").
    TfmFleet(QWidget* owner, const QString& what, TFleetSettings settings,
        std::vector<std::shared_ptr<TFleetServer>> servers);

    TFleetBatch* Batch;
    QLabel* lbCommand;
    QTableView* xgRows;
    QLabel* lbSummary;
    QPushButton* btnCancel; // "Cancel" while it runs
    QPushButton* btnSave; // "Save CSV...", once it is over
    QPushButton* btnClose;

    void Start();
    // The summary as CSV into path; false (and why) when it can't be written.
    bool SaveCsv(const QString& path, QString* why = nullptr) const;

    // Escape and the frame's close button do nothing while the batch runs.
    void reject() override;

signals:
    // The batch is over and its summary shown.
    void batchFinished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void TellStillRunning();
    void btnCancelClick();
    void btnSaveClick();
    void BatchFinished();
    void ShowProgress();
};
