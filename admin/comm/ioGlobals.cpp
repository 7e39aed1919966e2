#include "admin/comm/ioGlobals.h"

std::atomic<int> SocketTimeout { 5000 };
std::atomic<bool> AbortRequested { false };
std::atomic<int> BackOnlineLimit { 60000 };
std::atomic<int> ParallelOperations { 4 };
