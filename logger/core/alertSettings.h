#pragma once
// Which event types raise a desktop notification, under the logger's key:
// "NotifyTypes", one bit per event type code (bit 2 = Off-Line, the default).
#include "logger/core/eventTypes.h"

#include <QStringList>
#include <array>

inline constexpr int kDefaultNotifyTypes = 1 << 2;

// A stored value outside 0..15 counts as missing, with a line in *notes.
std::array<bool, kEventTypeCount> LoadNotifyTypes(QStringList* notes = nullptr);
void StoreNotifyTypes(const std::array<bool, kEventTypeCount>& types);
