/*
 * Reads the steady clock as 32-bit millisecond ticks, and opens a client socket within the global
 * SocketTimeout.
 */
#include "admin/comm/ioThreadSocketConnect.h"

#include "admin/comm/ioClientSocket.h"
#include "admin/comm/ioGlobals.h"

#include <chrono>

uint32_t TickCount32()
{
    using namespace std::chrono;
    // Keeping only the low 32 bits is what lets TicksElapsed take a plain unsigned difference.
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool ConnectWithTimeout(TIOClientSocket* socket)
{
    if (!socket)
        return false;
    return socket->OpenWithin(SocketTimeout.load());
}
