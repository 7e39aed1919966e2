/*
 * Starting values of the shared communication settings and the abort flag.
 */
#include "admin/comm/ioGlobals.h"

std::atomic<int> SocketTimeout { 5000 };
std::atomic<bool> AbortRequested { false };
std::atomic<int> BackOnlineLimit { kBackOnlineDefaultMs };
std::atomic<int> ParallelOperations { 4 };
