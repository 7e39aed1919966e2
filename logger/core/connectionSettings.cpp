/*
 * Reads the two connection bounds from the logger's settings through ReadAkInteger, each with its
 * default and range, and adds a line about the settings store to notes.
 */
#include "logger/core/connectionSettings.h"

#include "logger/core/akSettings.h"

namespace {
constexpr int kMaxPerPeer = 65535;
// 1 << 20 is 1048576, the upper end of MaxConnections.
constexpr int kMaxTotal = 1 << 20;
} // namespace

TConnectionBounds LoadConnectionBounds(QStringList* notes)
{
    TConnectionBounds b;
    b.PerPeer
        = ReadAkInteger(QStringLiteral("MaxConnectionsPerPeer"), kDefaultMaxConnectionsPerPeer, 1, kMaxPerPeer, notes);
    b.Total = ReadAkInteger(QStringLiteral("MaxConnections"), kDefaultMaxConnections, 1, kMaxTotal, notes);
    NoteSettingsStore(notes);
    return b;
}
