/*
 * Polls a restarted server by opening fresh TCP connections to host:port, with pauses between
 * looks, until one stands, the limit passes or an abort comes. The two text helpers turn the
 * resulting milliseconds into whole seconds for messages.
 */
#include "admin/comm/ioBackOnline.h"

#include "admin/comm/ioClientSocket.h"
#include "admin/comm/ioGlobals.h"
#include "admin/comm/ioOperation.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

int SecondsOf(int ms)
{
    // Rounds to the nearest second and counts negatives as zero: 1499 gives 1, 1500 gives 2, and
    // -20 gives 0.
    return (std::max(ms, 0) + 500) / 1000;
}

} // namespace

int WaitBackOnline(const std::string& host, int port, int limitMs, TIOOperation* op)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto spent
        = [&] { return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()); };
    auto stopped = [&] { return AbortRequested.load() || (op && op->Aborted()); };
    auto pause = [&](int ms) {
        // A pause never runs past the limit, so the last look comes at the limit rather than a
        // full gap beyond it.
        ms = std::min(ms, std::max(limitMs - spent(), 0));
        if (op)
            return op->Pause(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return !stopped();
    };
    int gap = kBackOnlineFirstLookMs;
    for (;;) {
        if (!pause(gap) || stopped())
            return -1;
        const int left = limitMs - spent();
        if (left < 0)
            return -1;
        TIOClientSocket socket;
        socket.SetHost(host);
        socket.SetPort(port);
        if (op)
            op->Watch(&socket);
        const bool open = socket.OpenWithin(std::min({ left, kBackOnlineAttemptMs, SocketTimeout.load() }));
        if (op)
            op->Unwatch(&socket);
        const int at = spent();
        socket.Close();
        if (open && !stopped())
            return at <= limitMs ? at : -1;
        if (at >= limitMs || stopped())
            return -1;
        gap = gap == kBackOnlineFirstLookMs ? kBackOnlineFirstGapMs : std::min(gap * 2, kBackOnlineLastGapMs);
    }
}

std::string BackOnlineText(int ms)
{
    return "back online after " + std::to_string(SecondsOf(ms)) + " s";
}

std::string NotBackText(int limitMs)
{
    return "did not come back within " + std::to_string(SecondsOf(limitMs)) + " s";
}
