/*
 * The remote Ethernet module ties its one socket to its own lifetime: Attach creates it,
 * AttachToList points it at the module's address and the Modbus port in blocking mode, and Detach
 * or the destructor unbinds the menu, stops any operation and only then deletes the socket.
 * PrepareMenu binds the two shared menu actions to this module through one program-wide binding
 * that each call replaces. Both menu commands go through RunRestart, which starts an operation
 * whose worker sends the diagnostics request and posts the countdown, the outcome message and the
 * back-online result to the window thread.
 */
#include "admin/model/ioModRemoteE.h"

#include "admin/comm/ioBackOnline.h"
#include "admin/comm/ioClientSocket.h"
#include "admin/comm/ioGlobals.h"
#include "admin/comm/ioModbus.h"
#include "admin/comm/modbusCodes.h"
#include "admin/model/busyCursorHold.h"
#include "admin/model/ioAppGlobals.h"
#include "admin/model/operationSteps.h"
#include "common/latin1.h"

#include <QAction>

namespace {

// One binding of the two menu items at a time, for the whole program.
struct TMenuBinding {
    // The module the bound lambdas captured; null when no module is bound, which is what
    // MenuModule reports.
    TIOModRemoteE* Module = nullptr;
    QMetaObject::Connection Restart;
    QMetaObject::Connection Reset;
};

// A function-local static, so every module shares one binding that exists from first use.
TMenuBinding& MenuBinding()
{
    static TMenuBinding binding;
    return binding;
}

void ClearMenuBinding()
{
    TMenuBinding& b = MenuBinding();
    // Both old connections are cut before the binding is reset, so no later click runs a lambda
    // that captured the previous module.
    QObject::disconnect(b.Restart);
    QObject::disconnect(b.Reset);
    // Resetting to an empty binding also nulls Module, so MenuModule returns null afterwards.
    b = TMenuBinding {};
}

} // namespace

TIOModRemoteE::TIOModRemoteE(int32_t unitId, int32_t modelIndex, uint32_t channelKinds)
    : TIOModNet(unitId, modelIndex, channelKinds)
{
    // The socket and menu work in this class runs only while TypeCode holds this value.
    TypeCode = kTypeCodeRemoteEthernet;
}

TIOModRemoteE::~TIOModRemoteE()
{
    // The order matters: unbind the menu, then stop the operation (which closes the socket and
    // waits for the worker), and only then delete the socket that worker used.
    UnbindMenu();
    StopOperation();
    // Deleting null does nothing, so this is harmless after Detach already released the socket.
    delete Connections[0];
    Connections[0] = nullptr;
}

void TIOModRemoteE::Attach(QWidget* page, QWidget* hostControl, TIOObject* parentObject)
{
    TIOModNet::Attach(page, hostControl, parentObject);
    // A socket is created only when none exists, so a second Attach keeps the first one.
    if (TypeCode == kTypeCodeRemoteEthernet && !Connections[0])
        Connections[0] = new TIOClientSocket;
}

void TIOModRemoteE::Detach()
{
    // A menu click after this must not reach a module on its way out.
    UnbindMenu();
    // Nothing may use the connection past this point.
    StopOperation();
    // For any other TypeCode the socket is left here, and the destructor deletes it.
    if (TypeCode == kTypeCodeRemoteEthernet) {
        delete Connections[0]; // closes it if open
        Connections[0] = nullptr;
    }
    TIOModNet::Detach();
}

void TIOModRemoteE::AttachToList(QList<TIOObject*>* list, QWidget* hostControl, const QString& address)
{
    TIOModNet::AttachToList(list, hostControl, address);
    // The base call has just set Address, so the host becomes the new address in wire form.
    if (TypeCode == kTypeCodeRemoteEthernet && Connections[0]) {
        // Blocking mode because ModbusRequest runs on the operation's worker thread and waits
        // there for the reply.
        Connections[0]->SetBlockingMode(true);
        Connections[0]->SetHost(ToWire(Address).toStdString());
        Connections[0]->SetPort(kModbusPort);
    }
}

TIOModRemoteE* TIOModRemoteE::MenuModule()
{
    return MenuBinding().Module;
}

void TIOModRemoteE::UnbindMenu()
{
    if (MenuBinding().Module == this)
        ClearMenuBinding();
}

void TIOModRemoteE::PrepareMenu()
{
    TIOModNet::PrepareMenu();
    if (TypeCode != kTypeCodeRemoteEthernet)
        return;
    // Whichever module held the actions loses them here; the last module to prepare the menu wins.
    ClearMenuBinding();
    TMenuBinding& b = MenuBinding();
    b.Module = this;
    if (QAction* restart = MainWindowLinks.muRemoteERestartModule) {
        // The action is the connection's context, so the connection ends with the action; the
        // lambda captures this, which is why UnbindMenu runs before the module goes.
        b.Restart
            = QObject::connect(restart, &QAction::triggered, restart, [this, restart] { RestartServer(restart); });
        // While this module's request runs, a second one would only fail.
        restart->setEnabled(!requestPending);
    }
    if (QAction* reset = MainWindowLinks.muRemoteEResetModule) {
        b.Reset = QObject::connect(reset, &QAction::triggered, reset, [this, reset] { ResetServer(reset); });
        reset->setEnabled(!requestPending);
    }
}

void TIOModRemoteE::RestartServer(QObject*)
{
    RunRestart(kRestartWord, QStringLiteral("I/O server restarted successfully..."),
        QStringLiteral("FAIL to restart I/O server!"));
}

void TIOModRemoteE::ResetServer(QObject*)
{
    RunRestart(
        kResetWord, QStringLiteral("I/O server reset successfully..."), QStringLiteral("FAIL to reset I/O server!"));
}

void TIOModRemoteE::Reserved17(QObject*)
{
}

void TIOModRemoteE::Reserved18(QObject*)
{
}

QString TIOModRemoteE::BackOnlineStatus(const QString& text) const
{
    return QStringLiteral("%1: %2").arg(Address, text);
}

void TIOModRemoteE::RunRestart(uint16_t data, const QString& success, const QString& failure)
{
    // The name passed to NoteOperation: kResetWord gives "Reset to Default", any other word
    // "Restart System".
    const QString operation
        = data == kResetWord ? QStringLiteral("Reset to Default") : QStringLiteral("Restart System");
    // Where to look for the server once it restarts.
    const std::string host = Connections[0] ? Connections[0]->Host() : std::string();
    // Host and port are read on the window thread before the worker starts; with no socket the
    // host is empty and the port falls back to kModbusPort.
    const int port = Connections[0] ? Connections[0]->Port() : kModbusPort;
    // Given to the operation once it exists; the worker only passes it on
    // to a window step.
    auto* hourglass = new TBusyCursorHold(nullptr);
    // Everything the worker needs is captured by value, so it does not read the socket's settings
    // again.
    TIOOperation* op = StartOperation([=, this](TIOOperation& o) {
        uint8_t reply[kModbusMaxReplySize] = {};
        // Only a positive result counts as success; -1 means the request was refused or failed.
        const bool ok
            = ModbusRequest(ModbusFunction::kDiagnostics, kRestartSubFunction, data, nullptr, reply, true, 0, true) > 0;
        // The countdown runs while the server restarts; the message comes
        // after it, with the arrow back.
        if (ok)
            o.PostModal(CountdownStep());
        // Posted on both paths and before the message, so the normal cursor is back while the box
        // is open.
        o.Post([hourglass] { hourglass->Release(); });
        o.PostModal(MessageStep(ok ? success : failure));
        // On failure no back-online wait runs: the failure is noted and the body ends.
        if (!ok) {
            o.Post([this, operation, failure] { NoteOperation(operation, failure, false); });
            return;
        }
        // Read once, so the wait and NotBackText use the same limit.
        const int limit = BackOnlineLimit.load();
        // A negative result means the server did not answer within the limit; any other value goes
        // to BackOnlineText.
        const int back = WaitBackOnline(host, port, limit, &o);
        const QString text = QString::fromStdString(back >= 0 ? BackOnlineText(back) : NotBackText(limit));
        // The status line and the note are window work, so they are posted instead of run on the
        // worker.
        o.Post([this, operation, text, back] {
            ShowStatus(BackOnlineStatus(text));
            NoteOperation(operation, text, back >= 0);
        });
    });
    // Null means the module was busy; the hourglass never got an owner, so it is deleted here and
    // the user is told which server is busy.
    if (!op) {
        delete hourglass;
        OpenMessage(MainWindowLinks.window, BusyServersText({ Address }));
        return;
    }
    // With the operation as its parent, Qt deletes the hold together with the operation's object.
    hourglass->setParent(op);
}
