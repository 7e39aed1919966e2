/*
 * Reads and writes the logger's settings under one key of the settings store, and checks each
 * stored integer against a range, falling back to its default with a note. LoadAkSettings collects
 * the port, log path, one colour per event type and the sort order, and writes nothing.
 * StoreAkSettings and StoreAkSortOrder each write back only their own group of values.
 * ApplyEventColors copies the colours into the shared EventTypeTable.
 */
#include "logger/core/akSettings.h"

#include "common/programFiles.h"
#include "common/settingsStore.h"
#include "logger/core/eventRecord.h"
#include "logger/core/logFileAccess.h"

#include <limits>

namespace {
constexpr int kMaxPort = 65535;
constexpr int kMaxColor = 0xFFFFFF;

QString ColorName(int code)
{
    return QStringLiteral("Color_%1").arg(code);
}
} // namespace

QString AkSettingsKey()
{
    return SettingsKey(QString::fromLatin1(kLoggerBaseKey));
}

// A missing value gives the default silently, and an out-of-range one gives the default with a
// note. For example, Port stored as 70000 against 1..65535 returns 4040 and adds "Port=70000 is
// out of range (1 to 65535): 4040 used".
int ReadAkInteger(const QString& name, int defaultValue, int minValue, int maxValue, QStringList* notes)
{
    // INT_MIN stands for "missing or not a number" (out of every range here).
    constexpr int kAbsent = std::numeric_limits<int>::min();
    const int value = ReadRegInteger(AkSettingsKey(), name, kAbsent);
    if (value == kAbsent)
        return defaultValue;
    if (value >= minValue && value <= maxValue)
        return value;
    if (notes)
        notes->append(QStringLiteral("%1=%2 is out of range (%3 to %4): %5 used")
                          .arg(name)
                          .arg(value)
                          .arg(minValue)
                          .arg(maxValue)
                          .arg(defaultValue));
    return defaultValue;
}

void NoteSettingsStore(QStringList* notes)
{
    const TSettingsReason reason = SettingsLastReason();
    if (!notes || reason == TSettingsReason::None)
        return;
    const QString text = QStringLiteral("settings file %1 is %2: defaults used")
                             .arg(MachineSettingsFile(), SettingsReasonText(reason));
    // This runs after each group of reads, so the same list could receive this line more than
    // once.
    if (!notes->contains(text))
        notes->append(text);
}

QString LogPathRefusal(const TAkSettings& settings)
{
    // Tests the stored string rather than settings.LogPath, because LoadAkSettings puts a default
    // folder into an empty one.
    if (ReadRegString(AkSettingsKey(), QStringLiteral("LogPath"), QString()).isEmpty())
        return {}; // the program's own choice
    return SharedLogFolderRefusal(settings.LogPath, MachineSettingsFile());
}

TAkSettings LoadAkSettings(const QString& programDir, QStringList* notes)
{
    const QString key = AkSettingsKey();
    TAkSettings s;
    s.Port = ReadAkInteger(QStringLiteral("Port"), kDefaultPort, 1, kMaxPort, notes);
    s.LogPath = ReadRegString(key, QStringLiteral("LogPath"), QString());
    if (s.LogPath.isEmpty()) {
        // An installed program's folder (/usr/bin) is not the operators' to
        // write: its logs go where Linux keeps logs.
        s.LogPath
            = RunsInstalled(programDir) ? QString::fromLatin1(kInstalledLogPath) : programDir + QStringLiteral("log");
    }
    for (int code = 0; code < kEventTypeCount; ++code)
        s.Colors[code] = uint32_t(ReadAkInteger(ColorName(code), int(kDefaultEventColors[code]), 0, kMaxColor, notes));
    s.SortCol = ReadAkInteger(QStringLiteral("SortCol"), 0, 0, kEventColumnCount - 1, notes);
    // SortDir is not range-checked: any nonzero value reads as true.
    s.SortDir = ReadRegInteger(key, QStringLiteral("SortDir"), 0) != 0;
    NoteSettingsStore(notes);
    return s;
}

void StoreAkSettings(const TAkSettings& settings)
{
    const QString key = AkSettingsKey();
    WriteRegInteger(key, QStringLiteral("Port"), settings.Port);
    WriteRegString(key, QStringLiteral("LogPath"), settings.LogPath);
    for (int code = 0; code < kEventTypeCount; ++code)
        WriteRegInteger(key, ColorName(code), int(settings.Colors[code] & 0xFFFFFFu));
}

void StoreAkSortOrder(const TAkSettings& settings)
{
    const QString key = AkSettingsKey();
    WriteRegInteger(key, QStringLiteral("SortCol"), settings.SortCol);
    WriteRegInteger(key, QStringLiteral("SortDir"), settings.SortDir ? 1 : 0);
}

void ApplyEventColors(const TAkSettings& settings)
{
    for (int code = 0; code < kEventTypeCount; ++code)
        EventTypeTable[code].Color = settings.Colors[code] & 0xFFFFFFu;
}
