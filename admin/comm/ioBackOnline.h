#pragma once
// Whether a server answers again after a restart, a reset or a firmware
// update: a Modbus/TCP connect to its port, retried with back-off until the
// limit. Runs on the operation's worker.
#include <string>

class TIOOperation;

// The first look comes this long after the restart was answered: a server
// takes a moment to go down, and must not be taken for back before it went.
inline constexpr int kBackOnlineFirstLookMs = 1000;
// The pauses between later looks grow from the first to the last.
inline constexpr int kBackOnlineFirstGapMs = 250;
inline constexpr int kBackOnlineLastGapMs = 2000;
// A single connect attempt waits no longer than this (a server on its way
// up drops the attempt rather than refusing it).
inline constexpr int kBackOnlineAttemptMs = 2000;

// Milliseconds from the call until a connection to host:port stood, or -1
// when none did within limitMs (or op was aborted first). op, when given,
// ends the waits early on abort.
int WaitBackOnline(const std::string& host, int port, int limitMs, TIOOperation* op = nullptr);

// "back online after N s" and "did not come back within N s", in whole
// seconds.
std::string BackOnlineText(int ms);
std::string NotBackText(int limitMs);
