/*
 * Serves Modbus/TCP for the simulated device without blocking. AddPollFds puts the listener in
 * slot 0 and each client after it. Process reads what poll reported and accepts new connections,
 * and Flush sends the replies that are due. Incoming bytes are cut into frames by the MBAP length;
 * each frame is checked against the fault plan, handed to the device, and its reply is queued per
 * client with a due time, cut or split by the fault. A queued restart or factory reset sets
 * m_restartRequested once its chunk is sent, and that stops reads and accepts in Process until the
 * owner clears it.
 */
#include "sim/modbusService.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {
// A little over the standard's 253-byte PDU: a client may write 125
// registers, which gets an exception rather than a dropped connection.
constexpr size_t kMaxFollowingLength = 260;
constexpr int kListenBacklog = 32;

// Rounded up so poll does not wake before t is due: 2.5 ms left truncates to 2 and returns 3, and
// a time already past gives 0.
int MsUntil(std::chrono::steady_clock::time_point t, std::chrono::steady_clock::time_point now)
{
    if (t <= now)
        return 0;
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count()) + 1;
}

void ResetAndClose(int fd)
{
    // A reset, as a device that refuses would give, not a clean close.
    linger l { 1, 0 };
    // Linger on with a zero timeout makes close send a reset and discard unsent data.
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
}
}

ModbusService::ModbusService(Q6120Device& device, FaultPlan fault)
    : m_device(device)
    , m_fault(fault)
{
}

// Clients go first, then the listener, then the libmodbus context and the log.
ModbusService::~ModbusService()
{
    DropClients();
    CloseListener();
    if (m_ctx)
        modbus_free(m_ctx);
    if (m_frameLog)
        fclose(m_frameLog);
}

bool ModbusService::OpenFrameLog(const std::string& path)
{
    // Append mode; the e flag is glibc's close-on-exec.
    m_frameLog = fopen(path.c_str(), "ae");
    if (!m_frameLog) {
        fprintf(stderr, "twinlane-sim: cannot open frame log %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// The context is rebuilt on each call, so a later call after CloseListener reopens on the kept
// port.
bool ModbusService::Listen(const std::string& address, int port)
{
    m_address = address;
    m_port = port;
    if (m_ctx)
        modbus_free(m_ctx);
    m_ctx = modbus_new_tcp(m_address.c_str(), m_port);
    if (!m_ctx) {
        fprintf(stderr, "twinlane-sim: bad bind address %s\n", m_address.c_str());
        return false;
    }
    m_listenFd = modbus_tcp_listen(m_ctx, kListenBacklog);
    if (m_listenFd < 0) {
        fprintf(
            stderr, "twinlane-sim: cannot listen on %s:%d: %s\n", m_address.c_str(), m_port, modbus_strerror(errno));
        return false;
    }
    // Close-on-exec is set for the listener here and for each accepted client in Accept.
    fcntl(m_listenFd, F_SETFD, FD_CLOEXEC);
    sockaddr_in addr {};
    socklen_t len = sizeof addr;
    if (getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        m_port = ntohs(addr.sin_port); // keep a picked port across restarts
    // Opened first all the same, so that a picked port is known and kept.
    if (m_fault.mode == FaultPlan::Mode::Refuse && m_fault.remaining < 0)
        CloseListener();
    return true;
}

void ModbusService::CloseListener()
{
    if (m_listenFd >= 0)
        close(m_listenFd);
    m_listenFd = -1;
}

// The slot stays in m_clients with fd -1 so poll indices stay aligned; Flush removes it later.
void ModbusService::CloseClient(size_t index)
{
    if (m_clients[index].fd >= 0)
        close(m_clients[index].fd);
    m_clients[index].fd = -1;
}

void ModbusService::DropClients()
{
    for (size_t i = 0; i < m_clients.size(); ++i)
        CloseClient(i);
    m_clients.clear();
    // Process must not index poll results for clients that no longer exist.
    m_polledClients = 0;
}

void ModbusService::SetFault(const FaultPlan& plan)
{
    m_fault = plan;
    // Takes effect at once: a plan that refuses everything closes the listener, and any other plan
    // reopens it.
    ApplyRefusal();
}

void ModbusService::SetAway(bool away)
{
    // Only recorded here; ApplyRefusal reads it the next time it runs.
    m_away = away;
}

void ModbusService::ApplyRefusal()
{
    // refuse without a count shuts the listener. refuse count N keeps listening, so each
    // connection can be accepted, reset and counted.
    const bool refuseAll = m_fault.mode == FaultPlan::Mode::Refuse && m_fault.remaining < 0;
    if (refuseAll && m_listenFd >= 0)
        CloseListener();
    else if (!refuseAll && m_listenFd < 0 && !m_away && !m_address.empty())
        Listen(m_address, m_port);
}

void ModbusService::Accept()
{
    int fd = m_listenFd;
    const int client = modbus_tcp_accept(m_ctx, &fd);
    // The context is left without a socket; the client's descriptor is kept only in m_clients.
    modbus_set_socket(m_ctx, -1);
    if (fd != m_listenFd) {
        // Some libmodbus versions close the listener when accept fails.
        m_listenFd = -1;
        ApplyRefusal();
    }
    if (client < 0)
        return;
    fcntl(client, F_SETFD, FD_CLOEXEC);
    // A counted refusal: the connection is reset right after accept, so the client sees it
    // refused.
    if (TakeConnectionFault(m_fault)) {
        ApplyRefusal();
        ResetAndClose(client);
        return;
    }
    m_clients.push_back(Client { client, {}, {} });
}

void ModbusService::LogFrame(const uint8_t* frame, size_t length)
{
    if (!m_frameLog)
        return;
    // One hex line per frame, flushed so the log stays current while the server runs.
    fprintf(m_frameLog, "%s\n", HexBytes(frame, length).c_str());
    fflush(m_frameLog);
}

bool ModbusService::Read(Client& client)
{
    // Frames are cut by the length field of their header. libmodbus's own
    // receive sizes a request by its function code and knows no diagnostics,
    // so it would split a restart request in two.
    uint8_t buf[1024];
    const ssize_t n = recv(client.fd, buf, sizeof buf, MSG_DONTWAIT);
    // Nothing to read yet, or an interrupted call: the client is kept.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    if (n < 0)
        return false;
    // The peer has closed its side. The client is kept only while replies are still queued for it.
    if (n == 0) {
        client.peerDone = true;
        return !client.out.empty();
    }
    client.in.insert(client.in.end(), buf, buf + n);
    size_t used = 0;
    bool keep = true;
    // Seven bytes hold the MBAP header including the unit. The length counts the unit plus the
    // PDU, so a frame is 6 + length bytes; length 6 gives a 12-byte read request.
    while (keep && client.in.size() - used >= 7) {
        const uint8_t* h = client.in.data() + used;
        const size_t length = size_t(h[4] << 8 | h[5]);
        if (length < 2 || length > kMaxFollowingLength) {
            // No way to find the next frame after a bad length.
            LogFrame(h, client.in.size() - used);
            return false;
        }
        // Only part of a frame has arrived; wait for more.
        if (client.in.size() - used < 6 + length)
            break;
        // After a drop, any later frames in the buffer stay unserved.
        keep = ServeFrame(client, h, 6 + length);
        used += 6 + length;
    }
    // Served frames are removed; a partial frame stays at the front.
    client.in.erase(client.in.begin(), client.in.begin() + long(used));
    return keep;
}

bool ModbusService::ServeFrame(Client& client, const uint8_t* frame, size_t length)
{
    LogFrame(frame, length);
    // A nonzero protocol identifier marks a frame that is not Modbus.
    if (frame[2] != 0 || frame[3] != 0)
        return true; // not Modbus: no answer

    auto mode = FaultPlan::Mode::None;
    int value = 0;
    // Taken before counting: the last hit turns the plan to none.
    const FaultPlan plan = m_fault;
    if (TakeRequestFault(m_fault, frame, length)) {
        mode = plan.mode;
        value = plan.value;
    }
    // Delay, cut and trickle only shape the device's reply, so they share the default branch with
    // no fault. Drop closes the connection without an answer, and silence swallows the request.
    switch (mode) {
    case FaultPlan::Mode::Drop:
        return false;
    case FaultPlan::Mode::Silence:
        return true;
    case FaultPlan::Mode::Exception: {
        Q6120Device::Outcome outcome;
        // The device builds an exception answer with the plan's code instead of handling the
        // request.
        outcome.reply = m_device.ExceptionReply(frame, length, uint8_t(value));
        QueueReply(client, std::move(outcome), mode, value);
        return true;
    }
    default:
        QueueReply(client, m_device.Handle(frame, length), mode, value);
        return true;
    }
}

void ModbusService::QueueReply(Client& client, Q6120Device::Outcome outcome, FaultPlan::Mode fault, int value)
{
    auto due = Clock::now();
    if (!client.out.empty())
        due = std::max(due, client.out.back().due); // replies leave in request order
    // The device's delay and the fault's delay add up: 50 ms from the device under delay 200 is
    // due 250 ms after the later of now and the previous reply.
    due += std::chrono::milliseconds(outcome.delayMs);
    if (fault == FaultPlan::Mode::Delay)
        due += std::chrono::milliseconds(value);
    // A cut of 0 empties the reply, which is then queued only if it carries an after action.
    if (fault == FaultPlan::Mode::Cut && outcome.reply.size() > size_t(value))
        outcome.reply.resize(size_t(value));

    if (fault == FaultPlan::Mode::Trickle) {
        // One chunk per byte, value ms apart: a 12-byte reply under trickle 20 has its last byte
        // due 220 ms after the first.
        for (size_t i = 0; i < outcome.reply.size(); ++i) {
            client.out.push_back(Chunk { due, { outcome.reply[i] }, Q6120Device::After::Nothing });
            due += std::chrono::milliseconds(value);
        }
        // The after action rides on the last byte, so a restart waits for the whole reply.
        if (!outcome.reply.empty())
            client.out.back().after = outcome.after;
        else if (outcome.after != Q6120Device::After::Nothing)
            client.out.push_back(Chunk { due, {}, outcome.after });
        return;
    }
    if (!outcome.reply.empty() || outcome.after != Q6120Device::After::Nothing)
        client.out.push_back(Chunk { due, std::move(outcome.reply), outcome.after });
}

bool ModbusService::FlushClient(Client& client, Clock::time_point now)
{
    while (!client.out.empty() && client.out.front().due <= now) {
        Chunk& chunk = client.out.front();
        while (!chunk.bytes.empty()) {
            const ssize_t n = send(client.fd, chunk.bytes.data(), chunk.bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return true; // the rest when the socket can take it
            // A send of zero bytes is also taken as the peer being gone.
            if (n <= 0) {
                // The peer is gone; a restart it asked for still happens.
                for (const Chunk& c : client.out)
                    if (c.after != Q6120Device::After::Nothing)
                        m_restartRequested = c.after == Q6120Device::After::FactoryReset;
                return false;
            }
            chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + n);
        }
        if (chunk.after != Q6120Device::After::Nothing)
            m_restartRequested = chunk.after == Q6120Device::After::FactoryReset;
        client.out.pop_front();
        // m_restartRequested is optional, so any request, a plain restart included, ends this pass
        // after the chunk that carried it.
        if (m_restartRequested)
            return true;
    }
    return true;
}

void ModbusService::Flush(Clock::time_point now)
{
    for (size_t i = 0; i < m_clients.size(); ++i) {
        Client& c = m_clients[i];
        // Closes on a failed send, or for a half-closed peer once all its replies are out.
        if (c.fd >= 0 && (!FlushClient(c, now) || (c.peerDone && c.out.empty())))
            CloseClient(i);
    }
    // Removes the slots left at fd -1 by CloseClient, whether called here or in Process.
    std::erase_if(m_clients, [](const Client& c) { return c.fd < 0; });
}

void ModbusService::AddPollFds(std::vector<pollfd>& fds, Clock::time_point now, int& timeoutMs)
{
    // The listener takes slot 0 even when closed; poll ignores a negative fd, so client i is
    // always at fds[1 + i].
    fds.push_back({ m_listenFd, short(m_listenFd >= 0 ? POLLIN : 0), 0 });
    for (const Client& c : m_clients) {
        // A half-closed peer is not read again but is still polled, so poll still reports hangups
        // and errors on it.
        short events = c.peerDone ? 0 : POLLIN;
        if (!c.out.empty()) {
            // Only the front chunk sets the wake-up time, because QueueReply never gives a later
            // chunk an earlier due time.
            if (c.out.front().due <= now)
                events |= POLLOUT;
            else {
                const int ms = MsUntil(c.out.front().due, now);
                if (timeoutMs < 0 || ms < timeoutMs)
                    timeoutMs = ms;
            }
        }
        fds.push_back({ c.fd, events, 0 });
    }
    m_polledClients = m_clients.size();
}

void ModbusService::Process(const pollfd* fds)
{
    // Clients first, then the listener: new clients are not in this poll set.
    for (size_t i = 0; i < m_polledClients && i < m_clients.size(); ++i) {
        const short rev = fds[1 + i].revents;
        Client& c = m_clients[i];
        // Once a restart is requested, no more requests are read.
        if (c.fd < 0 || m_restartRequested)
            continue;
        if (rev & POLLIN) {
            if (!Read(c))
                CloseClient(i);
        } else if (rev & (POLLHUP | POLLERR | POLLNVAL)) {
            CloseClient(i);
        }
    }
    // The listener is used only if slot 0 still holds the current descriptor, since it may have
    // been closed or reopened after the poll.
    if (m_listenFd >= 0 && fds[0].fd == m_listenFd && (fds[0].revents & POLLIN) && !m_restartRequested)
        Accept();
}

} // namespace sim
