/*
 * Builds Modbus/TCP request frames into a fixed buffer, predicts each reply's length from the
 * function code and count, hands out process-wide transaction identifiers and computes the
 * serial-line CRC. ModbusTransaction ties these to a socket. It builds and checks the frame and
 * takes an identifier only after the checks. It then connects if needed, runs the exchange, and
 * retries or closes on failure. The outcome is left in a per-thread error code that
 * ModbusLastError reads.
 */
#include "admin/comm/ioModbus.h"

#include "admin/comm/modbusCodes.h"

#include "admin/comm/ioClientSocket.h"
#include "admin/comm/ioGlobals.h"
#include "admin/comm/ioThreadSocketConnect.h"
#include "admin/comm/ioThreadSocketRW.h"

#include <cstring>

std::atomic<uint32_t> RequestCounter { 0 };

namespace {

void Put16(uint8_t* at, unsigned value)
{
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
}

} // namespace

TModbusCrc ModbusCrc16(const uint8_t* bytes, int length)
{
    // crcHi and crcLo are the high and low bytes of the CRC value; the
    // tables keep the serial line's names, which say where their entries go
    // in its own (byte-swapped) listing.
    uint8_t crcHi = 0xFF;
    uint8_t crcLo = 0xFF;
    for (int i = 0; i < length; ++i) {
        // Each byte is folded into the low byte of the running value to pick a table entry; the
        // old high byte moves down into the low position, mixed with that entry.
        unsigned index = crcLo ^ bytes[i];
        crcLo = crcHi ^ kModbusCrcTableHi[index];
        crcHi = kModbusCrcTableLo[index];
    }
    return { crcHi, crcLo };
}

bool ModbusBuildRequest(uint16_t transactionId, uint8_t unitId, unsigned functionCode, unsigned number,
    uint16_t countOrValue, const uint8_t* data, TModbusFrame& frame)
{
    const unsigned count = countOrValue;
    // Addresses on the wire are zero-based: number 1 goes out as 0.
    unsigned field8 = number - 1; // bytes 8-9: zero-based address
    unsigned field10 = countOrValue;
    int dataBytes = -1; // -1: no byte count and data
    // 12 covers the header plus function, address and value or count; it stays for every function
    // that is not a read.
    int replySize = 12;
    switch (functionCode) {
    case ModbusFunction::kReadCoils:
    case ModbusFunction::kReadDiscreteInputs:
        if (count < 1 || count > kModbusMaxReadBits)
            return false;
        // Nine header-and-count bytes plus one byte per eight bits, rounded up: 10 coils give 9 +
        // 2 = 11.
        replySize = 9 + int((count + 7) / 8);
        break;
    case ModbusFunction::kReadHoldingRegisters:
    case ModbusFunction::kReadInputRegisters:
        if (count < 1 || count > kModbusMaxReadRegisters)
            return false;
        // Two bytes per register: 10 registers give 9 + 20 = 29.
        replySize = 9 + 2 * int(count);
        break;
    case ModbusFunction::kWriteSingleCoil:
        field10 = countOrValue ? kModbusCoilOn : 0x0000;
        break;
    case ModbusFunction::kWriteSingleRegister:
        break;
    case ModbusFunction::kDiagnostics:
        field8 = number; // the sub-function, as given
        break;
    case ModbusFunction::kWriteMultipleCoils:
        if (count < 1 || count > kModbusMaxWriteCoils)
            return false;
        dataBytes = int((count + 7) / 8);
        break;
    case ModbusFunction::kWriteMultipleRegisters:
        if (count < 1 || count > kModbusMaxWriteRegisters)
            return false;
        dataBytes = 2 * int(count);
        break;
    default:
        return false;
    }
    if (dataBytes >= 0 && !data)
        return false;

    uint8_t* f = frame.Bytes;
    Put16(f + 0, transactionId);
    Put16(f + 2, 0);
    // The length field counts from the unit id onward: 6 without data, or 7 plus the data bytes
    // with data. So 3 registers (6 data bytes) give 13 and a 19-byte frame.
    Put16(f + 4, dataBytes >= 0 ? 7 + dataBytes : 6);
    f[6] = unitId;
    f[7] = uint8_t(functionCode);
    Put16(f + 8, field8 & 0xFFFF);
    Put16(f + 10, field10 & 0xFFFF);
    frame.Size = 12;
    if (dataBytes >= 0) {
        f[12] = uint8_t(dataBytes);
        std::memcpy(f + 13, data, dataBytes);
        frame.Size = 13 + dataBytes;
    }
    frame.ReplySize = replySize;
    return true;
}

int ModbusReplySize(unsigned functionCode, uint16_t countOrValue)
{
    // The zero buffer only satisfies the data check of functions 15 and 16; number 1 keeps the
    // address at 0, and the sizes depend on neither.
    static const uint8_t data[2 * kModbusMaxWriteRegisters] = {}; // the most data a request carries
    TModbusFrame frame;
    return ModbusBuildRequest(0, 0, functionCode, 1, countOrValue, data, frame) ? frame.ReplySize : -1;
}

bool ModbusIsExceptionReply(const uint8_t* reply, int received)
{
    return received >= 8 && (reply[7] & kModbusExceptionFlag);
}

namespace {
constexpr uint32_t NextCounter(uint32_t value)
{
    // 65535 steps to 65536, whose low 16 bits are 0, and 65536 steps to 0, so identifier 0 comes
    // out twice in a row.
    return value > 65535 ? 0 : value + 1;
}
} // namespace

void AdvanceRequestCounter()
{
    TakeTransactionId();
}

uint16_t TakeTransactionId()
{
    uint32_t value = RequestCounter.load();
    // The compare-exchange loop retries with the freshly loaded value whenever another thread
    // advanced the counter in between, so each caller gets its own value.
    while (!RequestCounter.compare_exchange_weak(value, NextCounter(value))) { }
    return uint16_t(value);
}

namespace {
// Per thread, so operations on different workers each read their own last outcome.
thread_local TModbusError LastError = meOk;
}

TModbusError ModbusLastError()
{
    return LastError;
}

const char* ModbusErrorText(TModbusError error)
{
    switch (error) {
    case meOk:
        return "no error";
    case meBadRequest:
        return "request refused: unknown function code, count out of range or data missing";
    case meReplyBufferTooSmall:
        return "request refused: reply buffer too small";
    case meAborted:
        return "request not sent: aborted";
    case meNoConnection:
        return "no connection to the server";
    case meNoReply:
        return "reply not received in full";
    }
    return "unknown error";
}

int ModbusTransaction(TIOClientSocket* connection, uint8_t unitId, unsigned functionCode, unsigned number,
    uint16_t countOrValue, const uint8_t* data, std::span<uint8_t> reply, bool expectReply, int timeout, bool retry,
    const std::function<void()>& setOffline, const std::atomic<bool>* stop)
{
    TModbusFrame frame;
    if (!ModbusBuildRequest(0, unitId, functionCode, number, countOrValue, data, frame)) {
        LastError = meBadRequest;
        return -1;
    }
    const int expected = expectReply ? frame.ReplySize : 0;
    if (int(reply.size()) < expected) {
        LastError = meReplyBufferTooSmall;
        return -1;
    }
    // Taken only now, so that a refused request uses up no identifier.
    const uint16_t transactionId = TakeTransactionId();
    // The frame was built with identifier 0; the real one is written into its first two bytes.
    frame.Bytes[0] = uint8_t(transactionId >> 8);
    frame.Bytes[1] = uint8_t(transactionId);
    auto stopped = [stop] { return AbortRequested.load() || (stop && stop->load()); };

    auto offline = [&] {
        if (setOffline)
            setOffline();
    };
    int result = -1;
    TModbusError error = meAborted;
    if (!stopped()) {
        error = meOk;
        // A null connection never opens; it ends as meNoConnection, with setOffline called.
        bool open = connection && connection->IsOpen();
        if (connection && !open)
            open = ConnectWithTimeout(connection);
        if (open) {
            const int t = timeout != 0 ? timeout : SocketTimeout.load();
            result = RunExchange(connection, t, frame.Bytes, frame.Size, reply.data(), expected);
            // With retry, the failed connection is replaced once; setOffline runs only when no
            // second exchange succeeds.
            if (result < 0 && retry) {
                connection->Close();
                if (!stopped() && ConnectWithTimeout(connection)) {
                    result = RunExchange(connection, t, frame.Bytes, frame.Size, reply.data(), expected);
                    if (result < 0)
                        error = meNoReply;
                } else {
                    error = meNoConnection;
                }
                if (result < 0)
                    offline();
            } else if (result < 0) {
                // Replies are matched by length alone: a reply still on its
                // way (a slow commit) would be read as the answer to the next
                // request. A new connection starts clean.
                connection->Close();
                error = meNoReply;
            }
        } else {
            error = meNoConnection;
            offline();
        }
    }
    LastError = error;
    return result;
}
