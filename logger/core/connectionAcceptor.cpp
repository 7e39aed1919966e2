/*
 * Replaces QTcpServer's own accepting with a loop driven by a QSocketNotifier on the listening
 * descriptor. Start pauses the server's accepting and installs the notifier, and Accept takes up
 * to kAcceptBurst connections per wake-up, wrapping each in a QTcpSocket that the server owns.
 * Track and Forget keep two hashes in step: socket to peer and last activity, and peer to its
 * sockets. EnforceBounds closes an idle connection when a bound is passed, before
 * connectionAccepted is emitted. An error that isn't tied to one connection disables the notifier,
 * and m_resume turns it back on after kPauseMs.
 */
#include "logger/core/connectionAcceptor.h"

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Connections taken per wake-up, so that a flood can't starve the rest of
// the event loop; the notifier fires again for the others.
constexpr int kAcceptBurst = 64;

// Errors that belong to the one connection being accepted (Linux hands the
// new socket's pending network errors to accept): take the next one.
bool ConnectionError(int error)
{
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
        return true;
    default:
        return false;
    }
}

// setsockopt results are not checked, and the socket is accepted either way. With 60 s idle, a 10
// s interval and 6 probes, a peer that has vanished is dropped after about 60 + 6 × 10 = 120 s of
// silence.
void SetKeepAlive(int fd)
{
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    const int idle = TConnectionAcceptor::kKeepAliveIdleS;
    const int interval = TConnectionAcceptor::kKeepAliveIntervalS;
    const int probes = TConnectionAcceptor::kKeepAliveProbes;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// An IPv4 peer of the dual-stack listener as IPv4, so that one server is
// one address however it came.
QHostAddress PeerAddress(const sockaddr_storage& from)
{
    // An IPv4-mapped IPv6 address converts with v4 set, so the peer is counted under one key in
    // m_byPeer whichever way it connected.
    QHostAddress peer(reinterpret_cast<const sockaddr*>(&from));
    bool v4 = false;
    const quint32 ipv4 = peer.toIPv4Address(&v4);
    return v4 ? QHostAddress(ipv4) : peer;
}

} // namespace

TConnectionAcceptor::TConnectionAcceptor(QTcpServer* server, QObject* parent)
    : QObject(parent)
    , m_server(server)
{
    // Single shot: each pause re-enables the notifier once.
    m_resume.setSingleShot(true);
    connect(&m_resume, &QTimer::timeout, this, [this] {
        if (m_notifier)
            m_notifier->setEnabled(true); // still waiting connections wake us at once
    });
}

TConnectionAcceptor::~TConnectionAcceptor()
{
    Stop();
}

void TConnectionAcceptor::Start()
{
    // Stop first, so a second Start doesn't leave two notifiers on the listener.
    Stop();
    if (!m_server->isListening())
        return;
    // The listening socket stays open; only its own notifier is off, so only ours reads it.
    m_server->pauseAccepting(); // QTcpServer's own notifier stays off
    m_notifier = new QSocketNotifier(m_server->socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TConnectionAcceptor::Accept);
}

void TConnectionAcceptor::Stop()
{
    m_resume.stop();
    delete m_notifier;
    m_notifier = nullptr;
    // Clears the paused state, emitting pausedChanged when it was set.
    SetPaused(false);
}

int TConnectionAcceptor::Connections() const
{
    // Each socket Accept creates is a direct child of the server, so it is counted here, including
    // one awaiting deleteLater.
    return int(m_server->findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly).size());
}

void TConnectionAcceptor::SetBounds(const TConnectionBounds& bounds)
{
    m_bounds = bounds;
    // Bounds below 1 become 1, so at least one connection per peer and in all can always open.
    m_bounds.PerPeer = std::max(1, m_bounds.PerPeer);
    m_bounds.Total = std::max(1, m_bounds.Total);
}

int TConnectionAcceptor::EffectiveTotal() const
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return m_bounds.Total;
    // With a soft limit of 1024, room is 1024 − 64 = 960, so a Total of 4096 yields 960. At a
    // limit of 100 (not above 128), room is 50. A limit that can't be read, or is infinite, keeps
    // Total.
    const rlim_t room
        = limit.rlim_cur > rlim_t(2 * kReservedHandles) ? limit.rlim_cur - kReservedHandles : limit.rlim_cur / 2;
    return int(std::min<rlim_t>(rlim_t(m_bounds.Total), std::max<rlim_t>(1, room)));
}

int TConnectionAcceptor::ConnectionsFrom(const QHostAddress& peer) const
{
    return int(m_byPeer.value(peer).size());
}

void TConnectionAcceptor::Track(QTcpSocket* socket, const QHostAddress& peer)
{
    // m_tick rises on every accept and read, so a smaller lastActive means longer idle, with no
    // clock needed.
    m_connections.insert(socket, { peer, ++m_tick });
    m_byPeer[peer].append(socket);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        auto it = m_connections.find(socket);
        if (it != m_connections.end())
            it->lastActive = ++m_tick;
    });
    // A socket deleted by anyone leaves both hashes through Forget.
    connect(socket, &QObject::destroyed, this, [this, socket] { Forget(socket); });
}

void TConnectionAcceptor::Forget(QTcpSocket* socket)
{
    const auto it = m_connections.constFind(socket);
    if (it == m_connections.cend())
        return;
    // Copied before erase, which invalidates it.
    const QHostAddress peer = it->peer;
    m_connections.erase(it);
    auto list = m_byPeer.find(peer);
    if (list == m_byPeer.end())
        return;
    list->removeOne(socket);
    // An empty list is removed, so m_byPeer holds only peers that hold connections.
    if (list->isEmpty())
        m_byPeer.erase(list);
}

bool TConnectionAcceptor::CloseOldestIdle(const QHostAddress& peer, QTcpSocket* newest)
{
    QTcpSocket* oldest = nullptr;
    quint64 oldestTick = 0;
    // Strict < keeps the first of equal ticks. Newest is skipped, so the connection just accepted
    // is never the one chosen: with ticks 3, 7 and newest 9, the one at 3 closes.
    for (QTcpSocket* s : m_byPeer.value(peer)) {
        const quint64 tick = m_connections.value(s).lastActive;
        if (s != newest && (!oldest || tick < oldestTick)) {
            oldest = s;
            oldestTick = tick;
        }
    }
    if (!oldest)
        return false;
    Forget(oldest);
    // Our slots are cut so destroyed doesn't call Forget again. abort drops the connection at
    // once, and the object is freed from the event loop.
    oldest->disconnect(this);
    oldest->abort();
    oldest->deleteLater();
    return true;
}

bool TConnectionAcceptor::EnforceBounds(const QHostAddress& peer, QTcpSocket* newest)
{
    // Per-peer bound first. With PerPeer 64, the 65th connection from a peer closes that peer's
    // idlest other one, and boundHit reports 64.
    if (ConnectionsFrom(peer) > m_bounds.PerPeer && CloseOldestIdle(peer, newest))
        emit boundHit(peer, ConnectionsFrom(peer), false);
    // The total is checked against EffectiveTotal on each connection, so a change in the file
    // limit takes effect.
    if (int(m_connections.size()) <= EffectiveTotal())
        return true;
    // The peer that holds the most pays, whoever connected last.
    QHostAddress biggest = peer;
    qsizetype most = ConnectionsFrom(peer);
    // Strict > keeps peer on a tie, so the newcomer's own peer pays before an equal one.
    for (auto it = m_byPeer.cbegin(); it != m_byPeer.cend(); ++it) {
        if (it.value().size() > most) {
            most = it.value().size();
            biggest = it.key();
        }
    }
    if (CloseOldestIdle(biggest, newest)) {
        emit boundHit(biggest, ConnectionsFrom(biggest), true);
        return true;
    }
    // Every peer holds one (many addresses, one connection each): the
    // newcomer is refused, or the bound would not hold at all.
    Forget(newest);
    newest->disconnect(this);
    newest->abort();
    newest->deleteLater();
    emit boundHit(peer, ConnectionsFrom(peer), true);
    return false;
}

void TConnectionAcceptor::Accept()
{
    if (!m_notifier)
        return;
    const int listener = int(m_notifier->socket());
    for (int i = 0; i < kAcceptBurst; ++i) {
        sockaddr_storage from {};
        socklen_t fromLength = sizeof from;
        // Non-blocking and close-on-exec are set in the same call that creates the socket.
        const int fd
            = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            // The queue is drained: accepting works again, which ends any pause.
            if (error == EAGAIN || error == EWOULDBLOCK) {
                SetPaused(false);
                return;
            }
            // A failure of one connection uses up one slot of the burst and the loop goes on.
            if (ConnectionError(error))
                continue;
            // Out of file handles or memory, or worse: wait, then try again.
            Pause(error);
            return;
        }
        SetKeepAlive(fd);
        auto* socket = new QTcpSocket(m_server);
        // When the descriptor can't be adopted, it is closed here and the socket deleted.
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            continue;
        }
        SetPaused(false);
        const QHostAddress peer = PeerAddress(from);
        Track(socket, peer);
        if (EnforceBounds(peer, socket))
            emit connectionAccepted(socket);
        // A receiver of connectionAccepted or boundHit may have called Stop, which deletes the
        // notifier.
        if (!m_notifier)
            return; // stopped by a receiver
    }
}

void TConnectionAcceptor::Pause(int error)
{
    m_pauseError = error;
    // Disabled so that a listener that stays readable doesn't wake Accept over and over; new
    // connections wait in the kernel backlog meanwhile.
    m_notifier->setEnabled(false);
    m_resume.start(kPauseMs);
    SetPaused(true);
}

void TConnectionAcceptor::SetPaused(bool paused)
{
    // Emits only on a real change, so repeated calls from Accept stay quiet.
    if (m_paused == paused)
        return;
    m_paused = paused;
    emit pausedChanged(paused);
}

bool RaiseOpenFileLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // Already at the hard limit: nothing to set.
    if (limit.rlim_cur == limit.rlim_max)
        return true;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}
