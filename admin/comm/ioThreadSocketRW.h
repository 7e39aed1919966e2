#pragma once
// One request/reply exchange on an open socket, in a worker or directly.
#include "admin/comm/ioThread.h"

#include <cstdint>

class TIOClientSocket;

// Writes and reads move at most this many bytes per call.
constexpr int kExchangeChunk = 256;

// Writes requestSize bytes and reads replySize bytes (none when replySize
// <= 0), each call waiting at most timeout ms; the next call follows at
// once, since every call waits for the socket itself. Reading stops early at
// an exception reply. Returns 0 when no reply was wanted, replySize when it
// arrived in full, -1 otherwise. A socket error closes the socket; a wait
// that runs out leaves it open. Any one thread.
int ExchangeOnSocket(
    TIOClientSocket* socket, const uint8_t* request, int requestSize, uint8_t* reply, int replySize, int timeout);

// One exchange on a thread of its own, for a caller that must not block on
// it; the caller waits for Done and deletes it. The program's operations
// don't need it (they block on their own worker, RunExchange below); the
// exchange tests drive the worker directly.
class TIOThreadSocketRW : public TIOThread {
public:
    TIOThreadSocketRW(bool createSuspended, int timeout, TIOClientSocket* socket);
    void SetBuffers(const uint8_t* request, uint8_t* reply, int requestSize, int replySize);

    int Timeout;
    TIOClientSocket* Socket; // not owned
    const uint8_t* Request = nullptr; // not owned
    uint8_t* Reply = nullptr; // not owned
    int RequestSize = 0;
    int ReplySize = 0;

protected:
    void Execute() override;
};

// The exchange of a request on the calling thread (an operation's worker).
// No limit of its own: every wait of the exchange is bounded by timeout.
int RunExchange(
    TIOClientSocket* socket, int timeout, const uint8_t* request, int requestSize, uint8_t* reply, int replySize);
