#pragma once
// The six settings of Alarmkeeper, under SOFTWARE\KORVEL\Alarmkeeper\System.
//
// Contract with the windows: the main window holds one TAkSettings for the
// run. The settings dialog is filled from TfmMain::CurrentSettings() and, when
// accepted, hands its values to TfmMain::ApplySettings(), which keeps them,
// copies the colours into EventTypeTable, stores Port, LogPath and the four
// colours (StoreAkSettings) and recolours the table (TfmMain::ApplyColors()).
#include "logger/core/eventTypes.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

inline constexpr int kDefaultPort = 4040;
// The log folder of an installed Alarmkeeper when "LogPath" is empty.
inline constexpr const char* kInstalledLogPath = "/var/log/alarmkeeper";

struct TAkSettings {
    int Port = kDefaultPort;
    QString LogPath; // never empty after LoadAkSettings
    std::array<uint32_t, kEventTypeCount> Colors = kDefaultEventColors; // red in the lowest byte
    int SortCol = 0; // 0..5
    bool SortDir = false; // true ascending, false descending
};

// The settings key of the program ("...\Alarmkeeper\System").
QString AkSettingsKey();

// Reads every value with its default. An empty "LogPath" means the folder
// "log" in programDir (which ends in a separator), or kInstalledLogPath when
// programDir belongs to an installed copy (RunsInstalled). A value out of its
// range ("Port" 1..65535, colours 0..0xFFFFFF, "SortCol" 0..5) counts as
// missing and is noted in *notes; any "SortDir" but 0 is ascending. Nothing
// is written.
TAkSettings LoadAkSettings(const QString& programDir, QStringList* notes = nullptr);

// An integer of the logger's key within min..max; a stored value outside
// gives defaultValue and a line in *notes. Any other member of the group
// may write the machine-wide file: no value is taken unchecked.
int ReadAkInteger(const QString& name, int defaultValue, int minValue, int maxValue, QStringList* notes);
// After the reads: a line in *notes when the store itself could not be
// used (too large, not a file), once.
void NoteSettingsStore(QStringList* notes);

// Why alarms are not written into settings.LogPath: it came from a settings
// file that other users may change and is no folder they may write
// themselves (SharedLogFolderRefusal); empty when they are, and for the
// program's own default folder.
QString LogPathRefusal(const TAkSettings& settings);

// What the settings dialog's OK stores: "Port", "LogPath", "Color_0".."Color_3",
// changed or not.
void StoreAkSettings(const TAkSettings& settings);

// What a header click stores: "SortCol" and "SortDir" (1 or 0).
void StoreAkSortOrder(const TAkSettings& settings);

// Copies the colours into EventTypeTable.
void ApplyEventColors(const TAkSettings& settings);
