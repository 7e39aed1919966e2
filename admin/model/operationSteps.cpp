/*
 * Each dialog is created on the heap, deletes itself on close and opens with open(), so the call
 * returns at once and the closed callback runs from the finished signal. The step factories wrap
 * these dialogs so that an operation's done callback becomes that closed callback.
 */
#include "admin/model/operationSteps.h"

#include "admin/model/frmWait.h"
#include "admin/model/ioAppGlobals.h"

#include <QLabel>
#include <QMessageBox>

void OpenMessage(QWidget* owner, const QString& text, const std::function<void()>& closed)
{
    // Without an owner, the main window becomes the box's parent.
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("TwinlaneAdmin"), text, QMessageBox::Ok,
        owner ? owner : MainWindowLinks.window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // finished fires however the box is closed, so the callback runs on every way out.
    if (closed)
        QObject::connect(box, &QDialog::finished, box, [closed] { closed(); });
    box->open();
}

void OpenCountdown(const std::function<void()>& closed)
{
    auto* wait = new TfmWait(MainWindowLinks.window);
    wait->setAttribute(Qt::WA_DeleteOnClose);
    if (closed)
        QObject::connect(wait, &QDialog::finished, wait, [closed] { closed(); });
    wait->open();
}

TIOOperation::TModalStep MessageStep(const QString& text)
{
    return [text](TIOOperation::TDone done) { OpenMessage(nullptr, text, done); };
}

TIOOperation::TModalStep CountdownStep()
{
    return [](TIOOperation::TDone done) { OpenCountdown(done); };
}

void ShowStatus(const QString& text)
{
    if (MainWindowLinks.lbStatus)
        MainWindowLinks.lbStatus->setText(text);
}

QString BusyServersText(const QStringList& addresses)
{
    // Exactly one address takes the singular text; any other count uses the list, for example "a,
    // b".
    if (addresses.size() == 1)
        return QStringLiteral("The I/O server %1 is still busy. Try again when it has finished.")
            .arg(addresses.first());
    return QStringLiteral("These I/O servers are still busy: %1. Try again when they have finished.")
        .arg(addresses.join(QStringLiteral(", ")));
}
