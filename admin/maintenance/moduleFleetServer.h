#pragma once
// A module as a server of a batch: reserved for the batch from the start
// (nothing else starts on it, nothing deletes it), its requests through
// its ModbusRequest, its operation its own.
#include "admin/fleet/fleetServer.h"
#include "admin/maintenance/moduleFirmwareLink.h"

#include <memory>

class TModQ6120;

class TModuleFleetServer : public TFleetServer {
public:
    // Reserves the module; when it is busy, Start refuses.
    explicit TModuleFleetServer(TModQ6120* module);
    ~TModuleFleetServer() override;
    // The module was free when the batch began.
    bool Reserved() const;

    QString Address() const override { return m_address; }
    std::string Host() const override { return m_host; }
    int Port() const override { return m_port; }
    TFirmwareLink& Link() override { return m_link; }
    TIOOperation* Start(TIOOperation::TBody body) override;
    void Finished(const QString& operation, const QString& result, bool succeeded) override;

private:
    TModQ6120* m_module; // valid while the reservation is
    std::unique_ptr<TIOModNet::TReservation> m_reservation;
    TModuleFirmwareLink m_link;
    QString m_address;
    std::string m_host;
    int m_port = 0;
};
