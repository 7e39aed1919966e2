/*
 * Registers two callbacks with TTwinlane: one builds each Q6120 module, creates its device page
 * and attaches both to the host control and product; the other turns a module-list command into a
 * fleet batch over the given modules.
 */
#include "admin/maintenance/installQ6120Factory.h"

#include "admin/maintenance/fleetCommand.h"
#include "admin/maintenance/frmQ6120.h"
#include "admin/model/ioAppGlobals.h"
#include "admin/model/modQ6120.h"
#include "admin/model/pdTwinlane.h"

void InstallQ6120Factory()
{
    TTwinlane::SetModuleFactory([](QWidget* hostControl, TIOObject* product, int modelIndex) -> TIOMod* {
        auto* module = new TModQ6120(modelIndex);
        auto* page = new TfmQ6120(nullptr, module);
        module->Attach(page, hostControl, product);
        return module;
    });
    TTwinlane::SetModuleCommandHandler([](TModuleCommand command, const QList<TIOMod*>& modules) {
        // Restart and Reset map to their own kinds; any other command becomes a firmware batch.
        const TFleetKind kind = command == TModuleCommand::Restart ? TFleetKind::Restart
            : command == TModuleCommand::Reset                     ? TFleetKind::Reset
                                                                   : TFleetKind::Firmware;
        StartFleetCommand(MainWindowLinks.window, kind, modules);
    });
}
