#pragma once
// The window side of a device operation: its message boxes and the restart
// countdown open without waiting (each a window of its own over the main
// window), so one operation's dialog holds up no other; the operation's
// later steps wait for it to close (TIOOperation::PostModal).
#include "admin/comm/ioOperation.h"

#include <QString>
#include <QStringList>

class QWidget;

// A plain message box with OK, as every device command shows its outcome.
TIOOperation::TModalStep MessageStep(const QString& text);
// The restart countdown (TfmWait), eight seconds.
TIOOperation::TModalStep CountdownStep();
// The same, opened from the window thread outside an operation.
void OpenMessage(QWidget* owner, const QString& text, const std::function<void()>& closed = {});
void OpenCountdown(const std::function<void()>& closed = {});

// The text on the main window's status line.
void ShowStatus(const QString& text);

// Why a command was refused: the servers still busy with an operation.
QString BusyServersText(const QStringList& addresses);
