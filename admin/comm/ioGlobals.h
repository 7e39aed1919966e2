#pragma once
// Program-wide values of TwinlaneAdmin that device communication reads.
// Written by the user-interface thread only; atomics because the
// operations' workers read them.
#include <atomic>

// Time limit of device connections and replies in ms ("Socket Timeout").
extern std::atomic<int> SocketTimeout;
// When set, pending device communication gives up.
extern std::atomic<bool> AbortRequested;
// How long a server may take to answer again after a restart, reset or
// firmware update, in ms ("Back Online Timeout", 60 s by default).
inline constexpr int kBackOnlineDefaultMs = 60000;
inline constexpr int kBackOnlineMostMs = 600000;
extern std::atomic<int> BackOnlineLimit;
// How many servers of a batch work at once ("Parallel Operations", 4).
extern std::atomic<int> ParallelOperations;
