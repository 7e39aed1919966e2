/*
 * Moves one request and its reply over an open socket through a TIOSocketStream, in chunks of at
 * most kExchangeChunk bytes. ExchangeOnSocket does the work. TIOThreadSocketRW runs it from
 * Execute on a pooled worker and leaves the count in returnValue. RunExchange calls it directly on
 * the calling thread.
 */
#include "admin/comm/ioThreadSocketRW.h"

#include "admin/comm/ioClientSocket.h"
#include "admin/comm/ioModbus.h"

#include <algorithm>

int ExchangeOnSocket(
    TIOClientSocket* socket, const uint8_t* request, int requestSize, uint8_t* reply, int replySize, int timeout)
{
    if (!socket || (requestSize > 0 && !request) || (replySize > 0 && !reply))
        return -1;
    TIOSocketStream stream(socket, timeout);

    int sent = 0;
    while (socket->IsOpen()) {
        // A 600-byte request goes out as 256 + 256 + 88. If the socket closes between chunks, the
        // loop ends with sent short and the exchange fails.
        int n = stream.Write(request + sent, std::min(requestSize - sent, kExchangeChunk));
        if (n < 0) {
            socket->Close();
            break;
        }
        sent += n;
        // Zero bytes means the wait ran out. The loop stops without closing the socket, and the
        // size check below fails the exchange.
        if (sent == requestSize || n == 0)
            break;
    }
    if (sent != requestSize)
        return -1;

    int received = 0;
    while (replySize > 0 && socket->IsOpen()) {
        int c = stream.Read(reply + received, std::min(replySize - received, kExchangeChunk));
        if (c < 0) {
            socket->Close();
            break;
        }
        received += c;
        if (received == replySize || c == 0)
            break;
        // An exception reply is shorter than the one asked for. Stopping here keeps the read from
        // waiting out the timeout for bytes that never come, and received then differs from
        // replySize, so -1 is returned.
        if (ModbusIsExceptionReply(reply, received))
            break;
    }
    if (replySize <= 0)
        return 0;
    return received == replySize ? replySize : -1;
}

TIOThreadSocketRW::TIOThreadSocketRW(bool createSuspended, int timeout, TIOClientSocket* socket)
    : TIOThread(createSuspended)
    , Timeout(timeout)
    , Socket(socket)
{
    StartIfNotSuspended();
}

void TIOThreadSocketRW::SetBuffers(const uint8_t* request, uint8_t* reply, int requestSize, int replySize)
{
    Request = request;
    Reply = reply;
    RequestSize = requestSize;
    ReplySize = replySize;
}

void TIOThreadSocketRW::Execute()
{
    // Execute sets returnValue to -1 first, so a run that throws and is caught in Run still
    // reports failure.
    returnValue = -1;
    returnValue = ExchangeOnSocket(Socket, Request, RequestSize, Reply, ReplySize, Timeout);
}

int RunExchange(
    TIOClientSocket* socket, int timeout, const uint8_t* request, int requestSize, uint8_t* reply, int replySize)
{
    return ExchangeOnSocket(socket, request, requestSize, reply, replySize, timeout);
}
