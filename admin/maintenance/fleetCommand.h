#pragma once
// "Restart System", "Reset to Default" and "Firmware Update..." on several
// servers chosen in the product page's module list: for a firmware update
// first the package (verified whole) ; then one confirmation that lists the
// servers; for a firmware update one password for all; then the batch
// window. Window thread.
#include "admin/fleet/fleetBatch.h"

#include <QList>

class QWidget;
class TIOMod;
class TfmFleet;

// The whole command, with its dialogs; null when it ended before a batch
// began (nothing chosen, package refused, No, Cancel).
TfmFleet* StartFleetCommand(QWidget* owner, TFleetKind kind, const QList<TIOMod*>& modules);

// The batch window on modules, started (what: the command as its header
// shows it); the settings' parallel count and back-online limit are the
// program's unless given.
TfmFleet* OpenFleetWindow(QWidget* owner, const QString& what, TFleetSettings settings, const QList<TIOMod*>& modules);

// "Restart System on these 3 I/O servers?" and the addresses, one a line.
QString FleetQuestion(const QString& what, const QList<TIOMod*>& modules);
