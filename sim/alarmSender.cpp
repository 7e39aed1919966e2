/*
 * Delivers queued alarm messages to one host and port, each over a fresh non-blocking TCP
 * connection, strictly one at a time from the front of the queue. Queue() only stores alarms when
 * a host is set; the owner's loop then calls Drive() repeatedly, which opens the connection, waits
 * for it to complete, and sends the bytes, keeping its progress in m_fd, m_connected and m_sent
 * between calls. Finish() counts the outcome, closes the socket and removes the front alarm, so
 * the next Drive() starts the next alarm.
 */
#include "sim/alarmSender.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {
constexpr int kConnectLimitMs = 5000;
}

AlarmSender::AlarmSender(std::string host, int port)
    : m_host(std::move(host))
    , m_port(port)
{
}

AlarmSender::~AlarmSender()
{
    // m_fd is -1 whenever no alarm is under way.
    if (m_fd >= 0)
        close(m_fd);
}

void AlarmSender::Queue(const AlarmMessage& message, std::string what)
{
    if (Enabled())
        m_alarms.push_back(Pending { message, std::move(what) });
}

void AlarmSender::Finish(bool sent)
{
    if (sent)
        ++m_delivered;
    else {
        ++m_failed;
        fprintf(stderr, "twinlane-sim: alarm \"%s\" not delivered to %s:%d\n", m_alarms.front().what.c_str(),
            m_host.c_str(), m_port);
    }
    close(m_fd);
    m_fd = -1;
    m_alarms.pop_front();
}

void AlarmSender::Drive(Clock::time_point now)
{
    if (m_fd < 0) {
        if (m_alarms.empty())
            return;
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(m_port));
        inet_pton(AF_INET, m_host.c_str(), &to.sin_addr);
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0) {
            m_alarms.pop_front();
            return;
        }
        m_connected = false;
        m_sent = 0;
        // This one deadline bounds connecting and sending together, not each step on its own.
        m_deadline = now + std::chrono::milliseconds(kConnectLimitMs);
        // A non-blocking connect usually fails with EINPROGRESS; POLLOUT below then tells when it
        // has finished.
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
            m_connected = true;
        else if (errno != EINPROGRESS) {
            Finish(false);
            return;
        }
    }
    if (!m_connected) {
        pollfd p { m_fd, POLLOUT, 0 };
        // The zero timeout only checks whether connect has finished; if it has not, the next
        // Drive() checks again until the deadline.
        if (poll(&p, 1, 0) <= 0) {
            if (now >= m_deadline)
                Finish(false);
            return;
        }
        int error = 0;
        socklen_t len = sizeof error;
        // POLLOUT is also reported for a connect that failed, so SO_ERROR is what tells success
        // from refusal.
        getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) {
            Finish(false);
            return;
        }
        m_connected = true;
    }
    const AlarmMessage& m = m_alarms.front().message;
    // m_sent carries over between calls: if a 300-byte message gets 200 bytes out and then EAGAIN,
    // the next Drive() resumes at offset 200.
    while (m_sent < m.size()) {
        const ssize_t n = send(m_fd, m.data() + m_sent, m.size() - m_sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (now >= m_deadline)
                Finish(false);
            return;
        }
        // A send of zero bytes or any other error drops the alarm.
        if (n <= 0) {
            Finish(false);
            return;
        }
        m_sent += size_t(n);
    }
    Finish(true);
}

} // namespace sim
