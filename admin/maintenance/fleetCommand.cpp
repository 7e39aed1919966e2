/*
 * Runs a command on several servers from a module list. StartFleetCommand keeps only the TModQ6120
 * modules and reads the parallel count and back-online limit from the program's globals. For a
 * firmware update it first loads the package, then asks for confirmation with FleetQuestion. A
 * firmware update then takes one password. OpenFleetWindow wraps each module in a
 * TModuleFleetServer and opens and starts the batch window. Any step that ends the command returns
 * null.
 */
#include "admin/maintenance/fleetCommand.h"

#include "admin/comm/ioGlobals.h"
#include "admin/maintenance/firmware/firmwareUpdate.h"
#include "admin/maintenance/frmFleet.h"
#include "admin/maintenance/frmPwd.h"
#include "admin/maintenance/moduleFleetServer.h"
#include "admin/model/modQ6120.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

QString Title()
{
    return QStringLiteral("TwinlaneAdmin");
}

// The package, read and verified whole; null (and the operator told why)
// when it is refused.
std::shared_ptr<const TFirmwareImage> ChoosePackage(QWidget* owner, QString* name)
{
    QFileDialog dialog(owner);
    dialog.setNameFilter(QStringLiteral("Twinlane firmware files (*.skp)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    // This is the toolkit's own dialog rather than the native one, the same as the page's file
    // button.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return nullptr;
    const QString path = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
    auto image = std::make_shared<TFirmwareImage>();
    const TSkpError error = image->Load(path.toLocal8Bit().toStdString());
    // None means no refusal, NoFile means the file could not be read, and BadChecksum means the
    // checksum failed; any other error is reported as an invalid format.
    const char* refusal = error == TSkpError::None ? nullptr
        : error == TSkpError::NoFile               ? FirmwareText::kErrorReadingFile
        : error == TSkpError::BadChecksum          ? FirmwareText::kInvalidChecksum
                                                   : FirmwareText::kInvalidFileFormat;
    if (refusal) {
        QMessageBox box(QMessageBox::NoIcon, Title(), QString::fromLatin1(refusal), QMessageBox::Ok, owner);
        box.exec();
        return nullptr;
    }
    *name = QFileInfo(path).fileName();
    return image;
}

} // namespace

QString FleetQuestion(const QString& what, const QList<TIOMod*>& modules)
{
    QStringList addresses;
    for (const TIOMod* m : modules)
        addresses << m->Address;
    // One module gives "this I/O server"; three give "these 3 I/O servers".
    const QString servers = modules.size() == 1 ? QStringLiteral("this I/O server")
                                                : QStringLiteral("these %1 I/O servers").arg(modules.size());
    // The result is the question, then a blank line, then one address per line.
    return QStringLiteral("%1 on %2?\n\n%3").arg(what, servers, addresses.join(QLatin1Char('\n')));
}

TfmFleet* OpenFleetWindow(QWidget* owner, const QString& what, TFleetSettings settings, const QList<TIOMod*>& modules)
{
    std::vector<std::shared_ptr<TFleetServer>> servers;
    // Modules that are not TModQ6120 get no server, so the window's count can be smaller than
    // modules.size().
    for (TIOMod* m : modules)
        if (auto* q = dynamic_cast<TModQ6120*>(m))
            servers.push_back(std::make_shared<TModuleFleetServer>(q));
    // The window deletes itself when closed, so the returned pointer is valid only until then.
    auto* window = new TfmFleet(owner, what, std::move(settings), std::move(servers));
    window->show();
    window->Start();
    return window;
}

TfmFleet* StartFleetCommand(QWidget* owner, TFleetKind kind, const QList<TIOMod*>& modules)
{
    QList<TIOMod*> chosen;
    for (TIOMod* m : modules)
        if (dynamic_cast<TModQ6120*>(m))
            chosen << m;
    // With no suitable module the command ends before any dialog opens.
    if (chosen.isEmpty())
        return nullptr;
    TFleetSettings settings;
    settings.kind = kind;
    // Both values are read once here, so later changes to the globals do not affect this batch.
    settings.parallel = ParallelOperations.load();
    settings.backOnlineLimitMs = BackOnlineLimit.load();
    QString what = TFleetBatch::OperationName(kind);
    if (kind == TFleetKind::Firmware) {
        QString name;
        settings.image = ChoosePackage(owner, &name);
        if (!settings.image)
            return nullptr;
        what = QStringLiteral("%1 with %2").arg(what, name);
    }
    // No is the default button, so pressing Enter does not start the batch.
    if (QMessageBox::question(owner, QStringLiteral("Confirm"), FleetQuestion(what, chosen),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return nullptr;
    if (kind == TFleetKind::Firmware) {
        // One password for all; a server with another one is reported, not
        // asked again.
        TfmPwd prompt(owner);
        if (prompt.exec() != QDialog::Accepted)
            return nullptr;
        // The password is converted to single-byte text, as the page's own password prompt does.
        settings.password = prompt.Password.toLatin1().toStdString();
    }
    return OpenFleetWindow(owner, what, std::move(settings), chosen);
}
