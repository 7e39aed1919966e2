#pragma once
// Opening a client socket within the connection time limit, and the
// millisecond ticks that limit is counted in.
#include <cstdint>

class TIOClientSocket;

// Millisecond tick count, unsigned 32 bits: it wraps after about 49 days.
uint32_t TickCount32();
// now - start modulo 2^32, so a wrap between the two does not matter.
constexpr uint32_t TicksElapsed(uint32_t start, uint32_t now)
{
    return now - start;
}
// Strict: at exactly limitMs the limit has not yet passed.
constexpr bool TimeLimitPassed(uint32_t elapsed, int limitMs)
{
    return limitMs < 0 || elapsed > static_cast<uint32_t>(limitMs);
}

// Opens socket within SocketTimeout ms; past the limit the attempt is
// abandoned as a close would abandon it. Returns whether the socket is
// open. Blocks the calling thread: an operation's worker (TIOOperation),
// never the window thread.
bool ConnectWithTimeout(TIOClientSocket* socket);
