/*
 * Answers discovery searches for one device identity on one network interface. Open makes a
 * nonblocking UDP socket on the device port, bound to the configured interface and, if netns is
 * set, created inside that namespace; it also fills in the MAC from the interface when none is
 * configured. Process drains incoming requests into m_pending, each with a due time from
 * AnswerDelayMs, then broadcasts an answer for every entry whose time has passed. NextDueMs tells
 * a poll loop how long it may sleep. Callers either drive Poll or Process from their own loop, or
 * call Start to run that loop on a thread, which Stop wakes through an eventfd and joins.
 */
#include "devscan/dscResponder.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dsc {

namespace {

// A flood of requests must not grow the queue without end; real searches
// need one entry per searcher and repeat.
constexpr std::size_t kMaxPending = 256;

// Appends the current errno text, so it must run before any other call can change errno. A null
// error pointer drops the message.
void SetError(std::string* error, const std::string& what)
{
    if (error)
        *error = what + ": " + std::strerror(errno);
}

} // namespace

Responder::Responder(Config config)
    : m_config(std::move(config))
{
}

// Stop must come first, because the worker thread uses m_fd until it is joined.
Responder::~Responder()
{
    Stop();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Responder::Open(std::string* error)
{
    // An open socket is kept, so Open may be called more than once; Start relies on this.
    if (m_fd >= 0)
        return true;
    if (m_config.netns.empty())
        return OpenHere(error);
    // A socket stays in the namespace it was made in, so only its creation
    // needs to happen there; a short-lived thread keeps the caller's own
    // namespace untouched.
    bool ok = false;
    // The lambda captures by reference and is joined before returning, so ok, error and m_config
    // outlive it. setns moves only the calling thread, which is why a separate thread is used.
    std::thread([&] {
        // Named namespaces are files under /run/netns; netns "lab1" opens /run/netns/lab1.
        const std::string path = "/run/netns/" + m_config.netns;
        const int nsFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0) {
            SetError(error, "open " + path);
            return;
        }
        if (::setns(nsFd, CLONE_NEWNET) != 0) {
            SetError(error, "setns " + m_config.netns);
            ::close(nsFd);
            return;
        }
        ::close(nsFd);
        // OpenHere writes m_fd and possibly m_config.mac from this thread; the join orders those
        // writes before the caller reads them.
        ok = OpenHere(error);
    }).join();
    return ok;
}

bool Responder::OpenHere(std::string* error)
{
    const std::string& name = m_config.interfaceName;
    // SO_BINDTODEVICE and ifr_name take at most IFNAMSIZ-1 characters plus a terminator. This
    // check also keeps the memcpy into the zeroed ifreq below terminated.
    if (name.empty() || name.size() >= IFNAMSIZ) {
        // errno is set by hand so that SetError gives an EINVAL message, like the system-call
        // failures do.
        errno = EINVAL;
        SetError(error, "interface name '" + name + "'");
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetError(error, "socket");
        return false;
    }
    const int on = 1;
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(kDevicePort);
    // INADDR_ANY accepts both broadcasts and unicasts to the port; the device binding below
    // narrows this to one interface.
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Several devices (or a device and a test tool) may share one namespace,
    // each on its own interface.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        SetError(error, "setsockopt");
        ::close(fd);
        return false;
    }
    // Binding to the device confines both what is received and the broadcasts that SendDue sends
    // to this interface.
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), socklen_t(name.size())) != 0) {
        SetError(error, "bind to device " + name);
        ::close(fd);
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        SetError(error, "bind port " + std::to_string(kDevicePort));
        ::close(fd);
        return false;
    }
    // An all-zero configured MAC means the interface's own MAC is used; any other value is kept as
    // given.
    if (std::all_of(m_config.mac.begin(), m_config.mac.end(), [](uint8_t b) { return b == 0; })) {
        ifreq ifr {};
        std::memcpy(ifr.ifr_name, name.c_str(), name.size());
        if (::ioctl(fd, SIOCGIFHWADDR, &ifr) != 0) {
            SetError(error, "hardware address of " + name);
            ::close(fd);
            return false;
        }
        // sa_data starts with the hardware address; six bytes are taken as the MAC.
        std::memcpy(m_config.mac.data(), ifr.ifr_hwaddr.sa_data, 6);
    }
    // m_fd is set only after every step has succeeded, so a failed Open leaves the responder
    // closed and able to retry.
    m_fd = fd;
    return true;
}

// Reads until the nonblocking socket has nothing left, turning each valid request into a Pending
// entry.
void Responder::ReadRequests()
{
    for (;;) {
        uint8_t buffer[64];
        sockaddr_in from {};
        socklen_t fromLen = sizeof from;
        const ssize_t n
            = ::recvfrom(m_fd, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // EAGAIN: drained; anything else: nothing to read either
        }
        // MSG_TRUNC gives the full length, so an oversized datagram fails the size check.
        const auto request = DecodeRequest(buffer, std::size_t(n));
        // A zero source port cannot be answered, and a short fromLen means the sender was not
        // IPv4.
        if (!request || fromLen < sizeof from || from.sin_port == 0)
            continue;
        // Nonce and source port together identify one search, so a searcher repeating its request
        // before the answer is due gets a single answer, not one per repeat.
        const bool queued = std::any_of(m_pending.begin(), m_pending.end(),
            [&](const Pending& p) { return p.nonce == request->nonce && p.port == from.sin_port; });
        // When the queue is full, new requests are dropped and queued ones are kept.
        if (queued || m_pending.size() >= kMaxPending)
            continue;
        // The delay depends only on nonce, spread and MAC, so a request repeated after its answer
        // went out is queued again with the same delay.
        const auto due
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(AnswerDelayMs(*request, m_config.mac));
        m_pending.push_back({ due, request->nonce, from.sin_port, request->spreadMs });
    }
}

// Sends and removes every entry whose time has passed; entries not yet due stay for a later call.
void Responder::SendDue()
{
    const auto now = std::chrono::steady_clock::now();
    auto it = m_pending.begin();
    while (it != m_pending.end()) {
        // The list is not sorted, so every call scans it in full.
        if (it->due > now) {
            ++it;
            continue;
        }
        SearchAnswer answer;
        answer.nonce = it->nonce;
        answer.productId = m_config.productId;
        answer.productCode = m_config.productCode;
        answer.mac = m_config.mac;
        // The callback is asked at each answer, so a changing address is always reported as it is
        // now. Without a callback the answer carries 0, meaning no address.
        answer.ipAddress = m_config.address ? m_config.address() : 0;
        const auto bytes = EncodeAnswer(answer);
        // A broadcast, so that a searcher on another subnet, or a device
        // without an address, is still heard.
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = it->port;
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        // A full send queue loses this answer; the searcher repeats its request.
        while (::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0
            && errno == EINTR) { }
        // The entry goes whether or not sendto succeeded; erase returns the next element, which
        // keeps the loop valid.
        it = m_pending.erase(it);
    }
}

// Reading first lets a request with spread 0 (delay 0) be answered within the same call.
void Responder::Process()
{
    if (m_fd < 0)
        return;
    ReadRequests();
    SendDue();
}

// Returns the time until the earliest pending answer, rounded up so that a poll using it never
// wakes early: 2.3 ms left gives 3. With nothing pending it returns -1, which poll takes as no
// timeout.
int Responder::NextDueMs() const
{
    if (m_pending.empty())
        return -1;
    auto next = m_pending.front().due;
    for (const Pending& p : m_pending)
        next = std::min(next, p.due);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now()).count();
    // Overdue entries give 0, so poll returns at once.
    return ms < 0 ? 0 : int(ms);
}

void Responder::Poll(int timeoutMs)
{
    if (m_fd < 0)
        return;
    const int due = NextDueMs();
    // Takes the shorter of the caller's timeout and the next due time; -1 on either side means
    // unbounded. Due 30, timeout 10 gives 10; due -1, timeout 10 gives 10; due 30, timeout -1
    // gives 30.
    const int wait = due >= 0 && (timeoutMs < 0 || due < timeoutMs) ? due : timeoutMs;
    pollfd pfd { m_fd, POLLIN, 0 };
    ::poll(&pfd, 1, wait);
    // Process also runs after a timeout, because answers can fall due without any input.
    Process();
}

bool Responder::Start(std::string* error)
{
    // A running thread makes Start do nothing.
    if (m_thread.joinable())
        return true;
    if (!Open(error))
        return false;
    // The eventfd lets Stop interrupt the poll in Run, which otherwise waits forever while nothing
    // is pending.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        SetError(error, "eventfd");
        return false;
    }
    // Cleared before the thread starts, so a Start after a Stop runs again.
    m_stop = false;
    m_thread = std::thread(&Responder::Run, this);
    return true;
}

void Responder::Stop()
{
    if (!m_thread.joinable())
        return;
    // Set before the wakeup, so Run sees it once poll returns.
    m_stop = true;
    const uint64_t one = 1;
    // One write makes m_wakeFd readable for the poll in Run.
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    ::close(m_wakeFd);
    m_wakeFd = -1;
}

void Responder::Run()
{
    while (!m_stop) {
        pollfd pfds[2] = { { m_fd, POLLIN, 0 }, { m_wakeFd, POLLIN, 0 } };
        ::poll(pfds, 2, NextDueMs());
        Process();
    }
}

} // namespace dsc
