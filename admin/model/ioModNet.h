#pragma once
// A module reached over Ethernet: its requests travel over its first
// connection, a request that finally fails closes the connections, and the
// next request opens them again.
#include "admin/comm/ioOperation.h"
#include "admin/model/ioMod.h"

#include <memory>

class TIOClientSocket;

class TIOModNet : public TIOMod {
public:
    TIOModNet(int32_t unitId, int32_t modelIndex, uint32_t channelKinds);

    void SetAddress(const QString& address) override;
    // The Modbus/TCP transaction on Connections[0]. Refused (-1, nothing
    // sent) while another request of this module waits. Blocks its thread:
    // an operation's worker calls it.
    int ModbusRequest(uint32_t functionCode, uint32_t number, uint16_t countOrValue, const uint8_t* data,
        uint8_t* reply, bool expectReply, int timeout, bool retry) override;

    // Keeps the module busy (requestPending) for a batch that runs an
    // operation on it later: nothing else starts on it, and it is not
    // deleted, until the reservation goes. Window thread.
    class TReservation;
    // Null when the module is busy.
    std::unique_ptr<TReservation> Reserve();

    // Runs body as this module's operation: on a worker thread of its own,
    // its window steps in order (TIOOperation). The module stays held
    // (requestPending) until the operation has finished, dialogs included.
    // Null, and nothing runs, while the module is busy; a reservation of the
    // module lets its holder through. Window thread.
    TIOOperation* StartOperation(TIOOperation::TBody body, const TReservation* reservation = nullptr);
    TIOOperation* RunningOperation() const { return m_operation.get(); }
    // For a module on its way out: no further request goes out, a pending
    // one ends at once, and the operation is aborted and waited for; its
    // window steps not yet run are dropped. Window thread.
    void StopOperation();
    void SetOnline(bool online) override;
    // Slots 12 to 14.
    virtual void CloseConnections();
    virtual void Reserved13();
    virtual void Reserved14(const QString& text);

    // Only the first slot is ever filled, and only by TIOModRemoteE, which
    // owns and deletes it.
    TIOClientSocket* Connections[4] = {};

protected:
    // Keeps RequestPending set for as long as any guard lives, so that a
    // command can hold the module across the message boxes that follow its
    // request.
    class TPendingGuard {
    public:
        explicit TPendingGuard(TIOModNet* module);
        ~TPendingGuard();
        TPendingGuard(const TPendingGuard&) = delete;
        TPendingGuard& operator=(const TPendingGuard&) = delete;

    private:
        TIOModNet* Module;
    };

private:
    std::atomic<int> m_pendingDepth { 0 };
    std::atomic<bool> m_inRequest { false };
    std::atomic<bool> m_stopRequests { false };
    std::unique_ptr<TIOOperation> m_operation;
    std::unique_ptr<TPendingGuard> m_operationHold;
    TReservation* m_reservation = nullptr;
};

class TIOModNet::TReservation {
public:
    ~TReservation();
    TReservation(const TReservation&) = delete;
    TReservation& operator=(const TReservation&) = delete;
    // False once the module has gone (StopOperation).
    bool Valid() const { return m_module != nullptr; }

private:
    friend class TIOModNet;
    explicit TReservation(TIOModNet* module);
    TIOModNet* m_module;
    std::unique_ptr<TPendingGuard> m_hold;
};
