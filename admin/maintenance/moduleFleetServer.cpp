/*
 * Wraps a module as a batch server: the constructor reserves it and copies address, host and port
 * once; Start runs operations only under a valid reservation; Finished notes the result and drops
 * the reservation.
 */
#include "admin/maintenance/moduleFleetServer.h"

#include "admin/comm/ioClientSocket.h"
#include "admin/comm/modbusCodes.h"
#include "admin/model/modQ6120.h"

TModuleFleetServer::TModuleFleetServer(TModQ6120* module)
    : m_module(module)
    , m_reservation(module->Reserve())
    , m_link(module)
    , m_address(module->Address)
    , m_host(module->Connections[0] ? module->Connections[0]->Host() : std::string())
    , m_port(module->Connections[0] ? module->Connections[0]->Port() : kModbusPort)
{
}

TModuleFleetServer::~TModuleFleetServer() = default;

bool TModuleFleetServer::Reserved() const
{
    return m_reservation && m_reservation->Valid();
}

TIOOperation* TModuleFleetServer::Start(TIOOperation::TBody body)
{
    if (!Reserved())
        return nullptr;
    return m_module->StartOperation(std::move(body), m_reservation.get());
}

void TModuleFleetServer::Finished(const QString& operation, const QString& result, bool succeeded)
{
    // Only a module of this batch's, and only while it is there.
    if (Reserved())
        m_module->NoteOperation(operation, result, succeeded);
    // After this, Start always returns nullptr.
    m_reservation.reset();
}
