#pragma once
// Alarmkeeper's settings for a window under test or a screenshot: the
// machine settings file in the test's own temporary folder, so that no run
// reads or changes the machine's, with the port to listen on and the log
// folder.
#include "common/settingsStore.h"
#include "logger/core/akSettings.h"

#include <QString>
#include <QTemporaryDir>

inline void UseTestSettings(const QTemporaryDir& dir, int port, const QString& logDir)
{
    qputenv("KORVEL_MACHINE_SETTINGS", dir.filePath(QStringLiteral("machine.ini")).toLocal8Bit());
    WriteRegInteger(AkSettingsKey(), QStringLiteral("Port"), port);
    WriteRegString(AkSettingsKey(), QStringLiteral("LogPath"), logDir);
}
