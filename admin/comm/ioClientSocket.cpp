/*
 * Wraps one nonblocking TCP descriptor behind blocking calls that have a wait limit, all guarded
 * by one mutex. Each read or write registers itself between BeginCall and EndCall, and an open
 * counts itself by hand. Every wait polls the descriptor together with an eventfd. Close() from
 * another thread closes an idle descriptor directly; while a call is pending, it only flags the
 * close and signals the eventfd, and the woken call fails. The last EndCall, or the end of the
 * open, then closes the descriptor. Open resolves the name, tries each address in turn and records
 * in m_error why it failed.
 */
#include "admin/comm/ioClientSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string ErrnoText(const char* what, int err)
{
    return std::string(what) + ": " + std::strerror(err);
}

void DrainWake(int wakeFd)
{
    uint64_t count = 0;
    // The eventfd is nonblocking, so this reads until it is empty and the read fails; a single
    // read already resets its counter.
    while (::read(wakeFd, &count, sizeof count) > 0) { }
}

} // namespace

TIOClientSocket::TIOClientSocket()
{
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TIOClientSocket::~TIOClientSocket()
{
    // The owner waits for every worker before it deletes the socket, so no
    // call is pending here.
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void TIOClientSocket::SetHost(const std::string& host)
{
    std::lock_guard guard(m_lock);
    m_hostText = host;
}

std::string TIOClientSocket::Host() const
{
    std::lock_guard guard(m_lock);
    return m_hostText;
}

void TIOClientSocket::SetPort(int port)
{
    std::lock_guard guard(m_lock);
    m_portNumber = port;
}

int TIOClientSocket::Port() const
{
    std::lock_guard guard(m_lock);
    return m_portNumber;
}

bool TIOClientSocket::IsOpen() const
{
    std::lock_guard guard(m_lock);
    return m_fd >= 0 && !m_closeRequested;
}

std::string TIOClientSocket::LastError() const
{
    std::lock_guard guard(m_lock);
    return m_error;
}

void TIOClientSocket::SetError(const std::string& text)
{
    std::lock_guard guard(m_lock);
    m_error = text;
}

void TIOClientSocket::Close()
{
    std::lock_guard guard(m_lock);
    if (m_pendingCalls > 0) {
        // The pending call owns the descriptor until it returns; closing it
        // here could hand its number to another socket under the call's feet.
        m_closeRequested = true;
        uint64_t one = 1;
        // Adds one to the eventfd counter, which makes its POLLIN entry in WaitFor ready; the
        // result is ignored because a counter that is already nonzero wakes the call anyway.
        [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof one);
        return;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool TIOClientSocket::BeginCall(int& fd)
{
    std::lock_guard guard(m_lock);
    if (m_fd < 0 || m_closeRequested) {
        m_error = "socket is not open";
        return false;
    }
    // Counting the call keeps Close() from closing fd while this call uses the copy handed out
    // here.
    ++m_pendingCalls;
    fd = m_fd;
    return true;
}

void TIOClientSocket::EndCall()
{
    std::lock_guard guard(m_lock);
    // Only the last pending call carries out a deferred close, and it clears the flag so the
    // socket can be opened again.
    if (--m_pendingCalls == 0 && m_closeRequested) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_closeRequested = false;
    }
}

TIOClientSocket::TWait TIOClientSocket::WaitFor(int fd, short events, int waitMs)
{
    pollfd fds[2] = { { fd, events, 0 }, { m_wakeFd, POLLIN, 0 } };
    for (;;) {
        int n = ::poll(fds, 2, waitMs);
        if (n < 0 && errno == EINTR)
            continue; // the wait starts again; a signal is rare enough here
        if (n < 0) {
            SetError(ErrnoText("poll", errno));
            return TWait::Failed;
        }
        if (n == 0)
            return TWait::TimedOut;
        // A close signal wins over the socket's readiness when both arrive in the same poll.
        if (fds[1].revents) {
            SetError("socket closed");
            return TWait::Woken;
        }
        return TWait::Ready;
    }
}

bool TIOClientSocket::Open()
{
    return OpenUntil(false, 0);
}

bool TIOClientSocket::OpenWithin(int limitMs)
{
    return OpenUntil(true, limitMs);
}

bool TIOClientSocket::OpenUntil(bool limited, int limitMs)
{
    const auto start = std::chrono::steady_clock::now();
    // Milliseconds left before the limit (at least 1 until it has passed,
    // so that the last wait ends just past it); 0 when it has passed, -1
    // without a limit.
    auto left = [&]() -> int {
        if (!limited)
            return -1;
        if (limitMs < 0)
            return 0;
        const auto spent
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // The +1 makes poll wait until just past the limit: with limitMs 2000, 1500 ms spent
        // leaves 501, 2000 spent leaves 1, and 2001 spent leaves 0.
        return spent > limitMs ? 0 : int(limitMs - spent) + 1;
    };
    // Only a negative limit, or one already spent, takes this path: an open socket is kept, and
    // otherwise the attempt fails as if closed, without resolving the name.
    if (limited && left() == 0) {
        std::lock_guard guard(m_lock);
        if (m_fd >= 0 && !m_closeRequested)
            return true;
        m_error = "socket closed";
        return false;
    }
    std::string host;
    int port;
    {
        std::lock_guard guard(m_lock);
        if (m_fd >= 0 && !m_closeRequested)
            return true;
        // Refuses a second open, and an open while a read or write still holds the descriptor.
        if (m_opening || m_pendingCalls > 0) {
            m_error = "socket is busy";
            return false;
        }
        m_opening = true;
        m_closeRequested = false;
        // The open counts as a pending call, so a Close() meanwhile only sets m_closeRequested and
        // signals the eventfd instead of touching descriptors.
        ++m_pendingCalls;
        // Clears wake-ups left by an earlier Close(), which would otherwise end this open's first
        // wait at once.
        DrainWake(m_wakeFd);
        host = m_hostText;
        port = m_portNumber;
    }

    int connected = -1;
    std::string error;
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // Name resolution can't be woken; Close() takes effect right after it.
    int rc = host.empty() ? EAI_NONAME : ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0)
        error = std::string("cannot resolve host: ") + ::gai_strerror(rc);

    for (addrinfo* a = found; a && connected < 0; a = a->ai_next) {
        {
            std::lock_guard guard(m_lock);
            // Checked before each address, so a Close() during name resolution ends the loop
            // before any connect.
            if (m_closeRequested) {
                error = "socket closed";
                break;
            }
        }
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = ErrnoText("socket", errno);
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            connected = fd;
            break;
        }
        if (errno != EINPROGRESS) {
            error = ErrnoText("connect", errno);
            ::close(fd);
            continue;
        }
        const int wait = left();
        // A limit that has just passed skips the wait and fails like a timeout.
        TWait w = wait == 0 ? TWait::TimedOut : WaitFor(fd, POLLOUT, wait);
        if (w != TWait::Ready) {
            // Past the limit the attempt ends as a close would end it.
            error = w == TWait::Woken || w == TWait::TimedOut ? "socket closed" : LastError();
            ::close(fd);
            break;
        }
        // POLLOUT only says that the connect finished; SO_ERROR tells whether it succeeded, and a
        // refused address moves on to the next one.
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0) {
            error = ErrnoText("connect", soError);
            ::close(fd);
            continue;
        }
        connected = fd;
    }
    if (found)
        ::freeaddrinfo(found);

    if (connected >= 0) {
        int one = 1;
        // Requests are single small frames; don't hold them back.
        ::setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    std::lock_guard guard(m_lock);
    m_opening = false;
    --m_pendingCalls;
    // A Close() that came while the connect was finishing still wins: the new descriptor is closed
    // and the open reports failure.
    if (connected >= 0 && m_closeRequested) {
        ::close(connected);
        connected = -1;
        error = "socket closed";
    }
    // Resetting the flag here lets the next Open() start normally after a close that this open
    // consumed.
    m_closeRequested = false;
    m_fd = connected;
    if (connected < 0)
        m_error = error.empty() ? "cannot connect" : error;
    return connected >= 0;
}

int TIOClientSocket::Write(const uint8_t* bytes, int size, int waitMs)
{
    int fd;
    if (!BeginCall(fd))
        return -1;
    int result = -1;
    switch (WaitFor(fd, POLLOUT, waitMs)) {
    case TWait::TimedOut:
        result = 0;
        break;
    case TWait::Ready: {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // signal; a partial send returns the smaller count.
        ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            result = int(n);
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
            result = 0;
        else
            SetError(ErrnoText("send", errno));
        break;
    }
    default:
        break;
    }
    EndCall();
    return result;
}

int TIOClientSocket::Read(uint8_t* bytes, int size, int waitMs)
{
    int fd;
    if (!BeginCall(fd))
        return -1;
    int result = -1;
    switch (WaitFor(fd, POLLIN, waitMs)) {
    case TWait::TimedOut:
        result = 0;
        break;
    case TWait::Ready: {
        ssize_t n = ::recv(fd, bytes, size, MSG_DONTWAIT);
        if (n > 0)
            result = int(n);
        else if (n == 0) {
            SetError("peer closed the connection");
            result = 0;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK)
            result = 0;
        else
            SetError(ErrnoText("recv", errno));
        break;
    }
    default:
        break;
    }
    EndCall();
    return result;
}
