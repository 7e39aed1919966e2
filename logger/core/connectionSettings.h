#pragma once
// How many connections the listener keeps, under the logger's key: a peer
// that opens connections without end must not take the program's file
// handles from the other servers.
#include <QStringList>

inline constexpr int kDefaultMaxConnectionsPerPeer = 64;
inline constexpr int kDefaultMaxConnections = 4096;

struct TConnectionBounds {
    int PerPeer = kDefaultMaxConnectionsPerPeer; // open connections from one address
    int Total = kDefaultMaxConnections; // open connections in all
    bool operator==(const TConnectionBounds&) const = default;
};

// "MaxConnectionsPerPeer" (1..65535, 64) and "MaxConnections" (1..1048576,
// 4096); a value out of range counts as missing, with a line in *notes.
// Nothing is written: an administrator sets them in the file.
TConnectionBounds LoadConnectionBounds(QStringList* notes = nullptr);
