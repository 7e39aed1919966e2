#pragma once
// One server of a batch, as the batch needs it: its address, its requests,
// and its own operation. The window layer supplies it for a module.
#include "admin/comm/ioOperation.h"
#include "admin/maintenance/firmware/firmwareUpdate.h"

#include <QString>
#include <string>

class TFleetServer {
public:
    virtual ~TFleetServer() = default;
    virtual QString Address() const = 0;
    // Where the back-online check looks for it.
    virtual std::string Host() const = 0;
    virtual int Port() const = 0;
    // Its requests, made on its operation's worker.
    virtual TFirmwareLink& Link() = 0;
    // Starts body as the server's operation; null when it can't (busy, or
    // gone). Window thread.
    virtual TIOOperation* Start(TIOOperation::TBody body) = 0;
    // Its part of the batch is over, with this outcome; the server is free
    // again afterwards. Window thread.
    virtual void Finished(const QString& operation, const QString& result, bool succeeded) = 0;
};
