/*
 * Serves line-based commands on a Unix stream socket, with one reply line for each command,
 * produced by the handler. Open() binds and listens; AddPollFds() appends the listener and then
 * one entry per client, and Process() must receive those same entries in the same order. Process()
 * reads complete lines, queues the replies, writes as much as it can without blocking, drops
 * clients that closed or failed, and only then accepts a new one. The destructor closes every
 * descriptor and removes the socket file.
 */
#include "sim/controlChannel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

namespace {
constexpr size_t kLineLimit = 4096;
constexpr int kBacklog = 8;
}

ControlChannel::ControlChannel(std::string path, Handler handler)
    : m_path(std::move(path))
    , m_handler(std::move(handler))
{
}

ControlChannel::~ControlChannel()
{
    for (Client& c : m_clients)
        close(c.fd);
    if (m_fd >= 0) {
        close(m_fd);
        unlink(m_path.c_str());
    }
}

bool ControlChannel::Open()
{
    sockaddr_un addr {};
    // sun_path must keep room for the terminating NUL that the zeroed struct supplies, so the
    // length must be strictly less.
    if (m_path.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "twinlane-sim: control socket path too long\n");
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, m_path.c_str(), m_path.size());
    // Removes a socket file left from an earlier run, since bind fails with EADDRINUSE while one
    // exists.
    unlink(m_path.c_str());
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_fd, kBacklog) != 0) {
        fprintf(stderr, "twinlane-sim: cannot open control socket %s: %s\n", m_path.c_str(), strerror(errno));
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

void ControlChannel::AddPollFds(std::vector<pollfd>& fds)
{
    // The listener always takes index 0, even when it is closed and asks for no events, so client
    // i sits at 1+i.
    fds.push_back({ m_fd, short(m_fd >= 0 ? POLLIN : 0), 0 });
    for (const Client& c : m_clients)
        fds.push_back({ c.fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0 });
}

bool ControlChannel::Read(Client& client)
{
    char buf[1024];
    const ssize_t n = ::read(client.fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (n <= 0)
        return false;
    client.in.append(buf, size_t(n));
    size_t eol;
    // Every complete line in the buffer gets a reply: with "a\nb\nc" buffered, two replies are
    // queued and "c" waits for more input.
    while ((eol = client.in.find('\n')) != std::string::npos) {
        std::string line = client.in.substr(0, eol);
        client.in.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        client.out += m_handler(line) + "\n";
    }
    // A partial line over 4096 bytes is thrown away with a single error reply, so the buffer stays
    // bounded.
    if (client.in.size() > kLineLimit) {
        client.out += "error line too long\n";
        client.in.clear();
    }
    return true;
}

void ControlChannel::Process(const pollfd* fds)
{
    const bool incoming = m_fd >= 0 && (fds[0].revents & POLLIN);
    // Clients are only marked with -1 inside this loop and erased afterwards, so the indexes keep
    // matching the pollfd entries.
    for (size_t i = 0; i < m_clients.size(); ++i) {
        Client& c = m_clients[i];
        const short rev = fds[1 + i].revents;
        bool keep = true;
        if (rev & POLLIN)
            keep = Read(c);
        else if (rev & (POLLHUP | POLLERR))
            keep = false;
        while (keep && !c.out.empty()) {
            const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) {
                // With EAGAIN the client stays and the rest of its replies waits for POLLOUT; zero
                // or any other error closes it.
                keep = n < 0 && errno == EAGAIN;
                break;
            }
            c.out.erase(0, size_t(n));
        }
        if (!keep) {
            close(c.fd);
            c.fd = -1;
        }
    }
    std::erase_if(m_clients, [](const Client& c) { return c.fd < 0; });
    // The new client is accepted after the walk, so it gets no pollfd entry this round and is
    // polled from the next AddPollFds() on.
    if (incoming) {
        const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0)
            m_clients.push_back(Client { fd, {}, {} });
    }
}

void ControlChannel::Flush()
{
    for (Client& c : m_clients)
        if (!c.out.empty())
            (void)!send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
}

} // namespace sim
