#include "admin/model/ioModNet.h"

#include "admin/comm/ioClientSocket.h"
#include "admin/comm/ioGlobals.h"
#include "admin/comm/ioModbus.h"
#include "common/latin1.h"

#include <span>

TIOModNet::TIOModNet(int32_t unitId, int32_t modelIndex, uint32_t channelKinds)
    : TIOMod(unitId, modelIndex, channelKinds)
{
}

TIOModNet::TPendingGuard::TPendingGuard(TIOModNet* module)
    : Module(module)
{
    ++Module->m_pendingDepth;
    Module->requestPending = true;
}

TIOModNet::TPendingGuard::~TPendingGuard()
{
    // An operation holds the module on the window thread around every
    // request its worker makes, so the count reaches 0 on one thread only.
    if (--Module->m_pendingDepth == 0)
        Module->requestPending = false;
}

void TIOModNet::SetAddress(const QString& address)
{
    TIOMod::SetAddress(address);
    // An open connection keeps its peer; the new host counts from the next open.
    for (TIOClientSocket* c : Connections)
        if (c)
            c->SetHost(ToWire(Address).toStdString());
}

int TIOModNet::ModbusRequest(uint32_t functionCode, uint32_t number, uint16_t countOrValue, const uint8_t* data,
    uint8_t* reply, bool expectReply, int timeout, bool retry)
{
    const int replySize = expectReply ? ModbusReplySize(functionCode, countOrValue) : 0;
    if (replySize < 0 || (replySize > 0 && !reply))
        return -1;
    // One request at a time: a second one would share the socket with the
    // first.
    if (m_inRequest.exchange(true))
        return -1;
    TPendingGuard pending(this);
    // Cleared on every way out, also by an error, or the module would refuse
    // every later request.
    struct TClear {
        std::atomic<bool>& flag;
        ~TClear() { flag = false; }
    } clear { m_inRequest };
    return ModbusTransaction(
        Connections[0], uint8_t(UnitId), functionCode, number, countOrValue, data,
        std::span<uint8_t>(reply, reply ? size_t(replySize) : 0), expectReply, timeout, retry,
        [this] { SetOnline(false); }, &m_stopRequests);
}

TIOModNet::TReservation::TReservation(TIOModNet* module)
    : m_module(module)
    , m_hold(std::make_unique<TPendingGuard>(module))
{
    module->m_reservation = this;
}

TIOModNet::TReservation::~TReservation()
{
    // When the module went first, StopOperation took the hold back already.
    if (m_module)
        m_module->m_reservation = nullptr;
    m_hold.reset();
}

std::unique_ptr<TIOModNet::TReservation> TIOModNet::Reserve()
{
    if (requestPending || m_operation || m_stopRequests || m_reservation)
        return nullptr;
    return std::unique_ptr<TReservation>(new TReservation(this));
}

TIOOperation* TIOModNet::StartOperation(TIOOperation::TBody body, const TReservation* reservation)
{
    // Held by nothing but the given reservation: its holder may go on.
    const bool reservedForCaller = reservation && reservation == m_reservation && m_pendingDepth == 1;
    if ((requestPending && !reservedForCaller) || m_operation || m_stopRequests)
        return nullptr;
    m_operationHold = std::make_unique<TPendingGuard>(this);
    m_operation = std::make_unique<TIOOperation>(std::move(body));
    TIOOperation* op = m_operation.get();
    QObject::connect(op, &TIOOperation::finished, op, [this, op] {
        if (m_operation.get() != op)
            return;
        m_operation.release()->deleteLater();
        m_operationHold.reset();
    });
    op->Start();
    return op;
}

void TIOModNet::StopOperation()
{
    m_stopRequests = true;
    // Also a connection still being opened: that wait ends at once too.
    for (TIOClientSocket* c : Connections)
        if (c)
            c->Close();
    m_operation.reset(); // aborts and waits for the worker
    m_operationHold.reset();
    if (m_reservation) {
        // Its holder may outlive the module; it must not touch it then.
        m_reservation->m_hold.reset();
        m_reservation->m_module = nullptr;
        m_reservation = nullptr;
    }
}

void TIOModNet::SetOnline(bool online)
{
    TIOMod::SetOnline(online);
    if (!online && !AbortRequested.load())
        CloseConnections();
}

void TIOModNet::CloseConnections()
{
    for (TIOClientSocket* c : Connections)
        if (c && c->IsOpen())
            c->Close();
}

void TIOModNet::Reserved13()
{
}

void TIOModNet::Reserved14(const QString&)
{
}
