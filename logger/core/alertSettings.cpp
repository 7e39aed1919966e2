/*
 * Packs the per-type notification flags into the single integer "NotifyTypes", with bit n for
 * event type code n, range-checked on reading through ReadAkInteger.
 */
#include "logger/core/alertSettings.h"

#include "common/settingsStore.h"
#include "logger/core/akSettings.h"

std::array<bool, kEventTypeCount> LoadNotifyTypes(QStringList* notes)
{
    // All kEventTypeCount bits set; for example, four types give (1 << 4) - 1 = 15.
    constexpr int kAllTypes = (1 << kEventTypeCount) - 1;
    const int bits = ReadAkInteger(QStringLiteral("NotifyTypes"), kDefaultNotifyTypes, 0, kAllTypes, notes);
    NoteSettingsStore(notes);
    std::array<bool, kEventTypeCount> types {};
    for (int code = 0; code < kEventTypeCount; ++code)
        types[size_t(code)] = (bits >> code) & 1;
    return types;
}

void StoreNotifyTypes(const std::array<bool, kEventTypeCount>& types)
{
    int bits = 0;
    for (int code = 0; code < kEventTypeCount; ++code)
        bits |= types[size_t(code)] ? 1 << code : 0;
    WriteRegInteger(AkSettingsKey(), QStringLiteral("NotifyTypes"), bits);
}
