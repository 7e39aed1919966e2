/*
 * Runs one simulated server: a Q6120Device behind a Modbus service, with the HTTP console, alarm
 * sender, optional control channel and optional discovery responder, all driven from Run's single
 * poll loop. Start opens the parts in order and writes the ready file last. Every restart, whether
 * from a Modbus frame or the control channel's restart or reset, goes through the Modbus service's
 * restart request. BeginRestart closes every outward-facing part and applies the device change,
 * and after restartMs FinishRestart reopens them on the ports they had. m_restarting and m_backAt
 * carry that state between loop passes.
 */
#include "sim/simServer.h"

#include "sim/commitDelay.h"
#include "sim/simInterface.h"
#include "sim/simPassword.h"

#include "devscan/dscResponder.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <sys/signalfd.h>
#include <unistd.h>

namespace sim {

namespace {
// Milliseconds poll should wait until t, rounded up: 2.4 ms left truncates to 2 and returns 3, so
// the loop does not wake just short of the deadline and pass again with nothing due. A deadline at
// or before now gives 0.
int MsUntil(std::chrono::steady_clock::time_point t, std::chrono::steady_clock::time_point now)
{
    if (t <= now)
        return 0;
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count()) + 1;
}
}

// m_device, m_modbus and m_alarms read m_options after it has been moved into; this works because
// m_options is declared first in the class and members are initialized in declaration order.
SimServer::SimServer(ServerOptions options)
    : m_options(std::move(options))
    , m_device(m_options.device)
    , m_modbus(m_device, m_options.fault)
    , m_alarms(m_options.alarmHost, m_options.alarmPort)
{
}

// The console runs on its own HTTP threads, so it is stopped before any member is destroyed, and
// the responder is released right after it.
SimServer::~SimServer()
{
    m_console.Stop();
    m_responder.reset();
}

bool SimServer::Start()
{
    // Each failing step returns at once; parts opened by earlier steps stay open until the
    // destructor.
    if (!m_device.Valid()) {
        fprintf(stderr, "twinlane-sim: cannot set up the register map\n");
        return false;
    }
    if (!m_options.frameLogPath.empty() && !m_modbus.OpenFrameLog(m_options.frameLogPath))
        return false;
    // The interface gets its address before Listen, so a bind to that address can succeed.
    if (m_options.manageInterface && !PlaceInterface())
        return false;
    if (!m_modbus.Listen(m_options.bindAddress, m_options.modbusPort))
        return false;
    if (m_options.httpPort >= 0) {
        // Status is published before the console starts, so its first page already shows name,
        // address, MAC and firmware.
        PublishStatus();
        // The port actually bound is kept: the ready file reports it and FinishRestart reopens the
        // console on it.
        m_boundHttpPort = m_console.Start(m_options.bindAddress, m_options.httpPort);
        if (m_boundHttpPort < 0) {
            fprintf(stderr, "twinlane-sim: cannot serve the console on %s:%d\n", m_options.bindAddress.c_str(),
                m_options.httpPort);
            return false;
        }
    }
    if (!m_options.controlPath.empty()) {
        // Each line from the control channel is answered by Execute on this object, and the
        // returned text is the reply.
        m_control = std::make_unique<ControlChannel>(
            m_options.controlPath, [this](const std::string& line) { return Execute(line); });
        if (!m_control->Open())
            return false;
    }
    if (!OpenDiscovery())
        return false;
    // ColdStart is queued only here; the end of every restart queues WarmStart instead.
    QueueAlarm(AlarmEvent::ColdStart, {});
    // The ready file comes last, so its presence means every listener is already open.
    return WriteReadyFile();
}

bool SimServer::WriteReadyFile()
{
    if (m_options.readyPath.empty())
        return true;
    // The temporary file sits next to the target, so the rename stays in one directory; the "e" in
    // "we" opens it close-on-exec on glibc.
    const std::string tmp = m_options.readyPath + ".tmp";
    FILE* f = fopen(tmp.c_str(), "we");
    if (!f) {
        fprintf(stderr, "twinlane-sim: cannot write %s\n", tmp.c_str());
        return false;
    }
    // One line such as "modbus=502 http=80", with the ports really bound rather than the
    // configured ones.
    fprintf(f, "modbus=%d http=%d\n", m_modbus.Port(), m_boundHttpPort);
    fclose(f);
    // Readers see the whole file or none.
    return rename(tmp.c_str(), m_options.readyPath.c_str()) == 0;
}
bool SimServer::PlaceInterface()
{
    // The interface holds the address the unit is reached at (the factory
    // one while unconfigured); moving it takes the routes of the old one.
    const Ipv4 address = ReachableAddress(m_device.Settings().address);
    std::string error;
    // The on-link default route is set only once the address has been set; either step's error
    // text ends up in the message.
    if (!SetInterfaceAddress(m_options.interfaceName, address, &error)
        || !SetOnLinkDefaultRoute(m_options.interfaceName, &error)) {
        fprintf(stderr, "twinlane-sim: cannot put %s on %s: %s\n", FormatIpv4(address).c_str(),
            m_options.interfaceName.c_str(), error.c_str());
        return false;
    }
    return true;
}
bool SimServer::OpenDiscovery()
{
    // Discovery switched off, or no interface named, counts as success.
    if (!m_options.discovery || m_options.interfaceName.empty())
        return true;
    // Answers are broadcasts: never on the machine's own links.
    if (InInitialNetworkNamespace()) {
        fprintf(stderr, "twinlane-sim: no discovery in the machine's own network namespace\n");
        return false;
    }
    dsc::Responder::Config config;
    config.interfaceName = m_options.interfaceName;
    config.productId = m_options.productId;
    config.productCode = m_options.productCode;
    std::copy(m_device.Settings().mac.begin(), m_device.Settings().mac.end(), config.mac.begin());
    // The address is read on every call rather than captured, so answers follow the device's
    // current address; the MAC above is copied at open time, and FinishRestart opens a fresh
    // responder after each restart.
    config.address = [this] {
        uint32_t networkOrder = 0;
        // The four stored address bytes are copied as they are, giving a value already in network
        // byte order with no swap.
        std::memcpy(&networkOrder, m_device.Settings().address.data(), 4);
        return networkOrder;
    };
    m_responder = std::make_unique<dsc::Responder>(std::move(config));
    std::string error;
    if (!m_responder->Open(&error)) {
        fprintf(stderr, "twinlane-sim: discovery on %s: %s\n", m_options.interfaceName.c_str(), error.c_str());
        // A responder that failed to open is released, so Run's m_responder checks never poll it.
        m_responder.reset();
        return false;
    }
    return true;
}
void SimServer::PublishStatus()
{
    const auto& s = m_device.Settings();
    // The console shows what was last published here; FinishRestart publishes again after the
    // device has changed.
    m_console.SetStatus(ConsoleStatus { s.name, FormatIpv4(s.address), FormatMac(s.mac), s.firmwareVersion });
}

void SimServer::BeginRestart(bool factoryReset)
{
    // Clearing the request first keeps Run from beginning the same restart again on its next pass.
    m_modbus.ClearRestartRequest();
    // Listener first, so that a client that sees its connection drop finds the
    // port closed.
    m_modbus.SetAway(true);
    m_modbus.CloseListener();
    m_modbus.DropClients();
    m_console.Stop();
    // Discovery goes away too; FinishRestart builds a new responder.
    m_responder.reset();

    // before and after bracket ApplyRestart, which takes a pending address or, on a factory reset,
    // the factory state.
    const Ipv4 before = ReachableAddress(m_device.Settings().address);
    m_device.ApplyRestart(factoryReset);
    const Ipv4 after = ReachableAddress(m_device.Settings().address);
    if (after != before) {
        if (m_options.manageInterface)
            PlaceInterface();
        // A listener on the old address follows it, where the address moved
        // with the interface; a wildcard listener needs nothing.
        if (m_options.manageInterface && m_options.bindAddress == FormatIpv4(before)
            && m_options.bindAddress != "0.0.0.0")
            m_options.bindAddress = FormatIpv4(after);
    }
    ++m_restarts;
    m_restarting = true;
    // Run compares m_backAt with the clock on each pass and adds the time left to its poll
    // timeout.
    m_backAt = Clock::now() + std::chrono::milliseconds(m_options.restartMs);
}

void SimServer::FinishRestart()
{
    m_restarting = false;
    m_modbus.SetAway(false);
    // Modbus listens again on m_modbus.Port(), the port reported in the ready file, not the
    // configured one.
    m_modbus.Listen(m_options.bindAddress, m_modbus.Port());
    PublishStatus();
    if (m_options.httpPort >= 0) {
        // Likewise the console comes back on the port it bound at Start.
        const int port = m_console.Start(m_options.bindAddress, m_boundHttpPort);
        if (port < 0)
            fprintf(stderr, "twinlane-sim: console did not come back on port %d\n", m_boundHttpPort);
    }
    OpenDiscovery();
    // WarmStart marks each return from a restart, plain or factory reset.
    QueueAlarm(AlarmEvent::WarmStart, {});
}

void SimServer::QueueAlarm(AlarmEvent event, const Ipv4& destination)
{
    const auto& s = m_device.Settings();
    // The names follow AlarmEvent's numeric order, OffLine being 2 as the alarm tests show, so the
    // event indexes them directly.
    static const char* names[] = { "Cold Start", "Warm Start", "Off-Line", "On-Line" };
    m_alarms.Queue(EncodeAlarm(AlarmNow(event, s.name, s.address, destination)), names[int(event)]);
}

// ---- control commands ----

std::string SimServer::StatusLine() const
{
    const auto& s = m_device.Settings();
    const auto pending = m_device.PendingAddress();
    std::ostringstream out;
    out << "state=" << (m_restarting ? "restarting" : "up") << " address=" << FormatIpv4(s.address)
        << " pending=" << (pending ? FormatIpv4(*pending) : "-") << " password=" << s.password.size()
        << " modbus=" << m_modbus.Port() << " http=" << m_boundHttpPort << " connections=" << m_modbus.Connections()
        << " restarts=" << m_restarts << " firmware=" << FirmwareReceiver::StateName(m_device.Firmware().CurrentState())
        << " records=" << m_device.Firmware().Committed().size() << " alarms=" << m_alarms.Delivered()
        << " alarms-failed=" << m_alarms.Failed() << " commit-delay=" << s.commitDelayMs;
    // Per-type delays follow the default after commas: commit-delay=1234,3:50.
    for (const auto& [type, ms] : s.commitDelayByType)
        out << "," << type << ":" << ms;
    // name comes last, so a name with spaces such as "Hall 3" cannot split any field before it.
    out << " fault=" << FormatFault(m_modbus.Fault()) << " mac=" << FormatMac(s.mac) << " name=" << s.name;
    return out.str();
}

std::string SimServer::Execute(const std::string& line)
{
    // Example: "fault delay 250" gives command "fault" and rest "delay 250"; only the one space
    // after the command is removed.
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest.front() == ' ')
        rest.erase(0, 1);

    // Every reply starts with "ok" or "error", with detail after it.
    if (command == "status")
        return "ok " + StatusLine();
    if (command == "fault") {
        std::string error;
        auto plan = ParseFault(rest, &error);
        if (!plan)
            return "error " + error;
        m_modbus.SetFault(*plan);
        return "ok";
    }
    if (command == "commit-delay") {
        std::string error;
        const auto delay = ParseCommitDelay(rest, &error);
        if (!delay)
            return "error " + error;
        m_device.SetCommitDelay(delay->type, delay->ms);
        return "ok";
    }
    if (command == "password") {
        if (!m_device.SetPassword(rest))
            return "error a password has at most 10 characters";
        return "ok";
    }
    if (command == "password-hex") {
        const auto bytes = ParsePasswordHex(rest);
        // A hex parse failure and a refusal by the device both produce the same error text.
        if (!bytes || !m_device.SetPasswordBytes(*bytes))
            return "error password-hex takes up to 10 bytes as hex digits";
        return "ok";
    }
    if (command == "alarm") {
        std::istringstream words(rest);
        std::string kind, address;
        words >> kind >> address;
        // An alarm command with no alarm host configured is refused whatever its kind.
        if (!m_alarms.Enabled())
            return "error no alarm host configured";
        if (kind == "coldstart" || kind == "warmstart") {
            QueueAlarm(kind == "coldstart" ? AlarmEvent::ColdStart : AlarmEvent::WarmStart, {});
            return "ok";
        }
        if (kind == "offline" || kind == "online") {
            // offline and online need a destination address; coldstart and warmstart ignore any
            // that is given.
            const auto destination = ParseIpv4(address);
            if (!destination)
                return "error alarm " + kind + " needs a destination address";
            QueueAlarm(kind == "offline" ? AlarmEvent::OffLine : AlarmEvent::OnLine, *destination);
            return "ok";
        }
        return "error unknown alarm: " + kind;
    }
    if (command == "restart" || command == "reset") {
        // restart and reset only raise the Modbus service's request, which Run then starts on its
        // next pass just like a restart frame from a client; a second request during a restart is
        // refused.
        if (m_restarting)
            return "error restarting";
        m_modbus.RequestRestart(command == "reset");
        return "ok";
    }
    if (command == "quit") {
        // The loop ends after the current pass, and the reply is flushed after the loop.
        m_quit = true;
        return "ok";
    }
    return "error unknown command: " + command;
}

// ---- the loop ----

int SimServer::Run(int signalFd)
{
    std::vector<pollfd> fds;
    // Each pass first does the time-driven work, in this order: end a due restart, flush Modbus,
    // begin a requested restart, drive the alarms. Only then does it wait in poll.
    while (!m_quit) {
        auto now = Clock::now();
        if (m_restarting && now >= m_backAt)
            FinishRestart();
        m_modbus.Flush(now);
        // RestartRequested holds whether the request is a factory reset.
        if (m_modbus.RestartRequested() && !m_restarting)
            BeginRestart(*m_modbus.RestartRequested());
        m_alarms.Drive(now);

        // -1 means wait without limit; consider keeps the smallest non-negative candidate.
        // Example: alarms due in 40 ms and a restart ending in 15 ms give 15.
        int timeout = -1;
        auto consider = [&](int ms) {
            if (ms >= 0 && (timeout < 0 || ms < timeout))
                timeout = ms;
        };
        fds.clear();
        fds.push_back({ signalFd, POLLIN, 0 });
        // The vector is rebuilt on every pass, so the first index of each part's entries is
        // recorded for its Process call; fds[0] is always the signal fd.
        const size_t modbusBase = fds.size();
        // The Modbus service gets timeout as well, for its own deadlines.
        m_modbus.AddPollFds(fds, now, timeout);
        const size_t controlBase = fds.size();
        if (m_control)
            m_control->AddPollFds(fds);
        if (m_alarms.Fd() >= 0) {
            fds.push_back({ m_alarms.Fd(), POLLOUT, 0 });
            consider(MsUntil(m_alarms.Deadline(), now));
        }
        const size_t responderIndex = fds.size();
        if (m_responder) {
            fds.push_back({ m_responder->Fd(), POLLIN, 0 });
            consider(m_responder->NextDueMs());
        }
        if (m_restarting)
            consider(MsUntil(m_backAt, now));

        const int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            // A signal that interrupts poll just starts a new pass.
            if (errno == EINTR)
                continue;
            perror("twinlane-sim: poll");
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            // A readable signalfd ends the loop with exit code 0, as quit does.
            if (read(signalFd, &info, sizeof info) > 0)
                break;
        }
        m_modbus.Process(&fds[modbusBase]);
        if (m_control)
            m_control->Process(&fds[controlBase]);
        // The responder is processed when its socket is readable or when it reports work due now.
        if (m_responder && ((fds[responderIndex].revents & POLLIN) || m_responder->NextDueMs() == 0))
            m_responder->Process();
    }
    // Let a "quit" reply reach its sender.
    if (m_control)
        m_control->Flush();
    return 0;
}

} // namespace sim
