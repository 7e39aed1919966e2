#pragma once
// Takes the connections of a listening QTcpServer in our own accept loop.
//
// QTcpServer stops accepting for good at the first accept() that fails for
// lack of file handles, and other errors make it retry at once, which spins.
// Here an accept error that is no fault of one connection pauses accepting
// for a short while and then tries again; connections that arrive meanwhile
// wait in the kernel's queue, and when that is full the newest are refused
// there. Established connections are never touched. Accepted connections get
// TCP keep-alive, so that peers which vanished without a word (power lost)
// are reaped; a live but quiet connection stays open.
//
// One peer must not take every handle: at most Bounds().PerPeer connections
// from one address and Bounds().Total in all (never more than the file
// limit leaves room for). Past a bound the connection of the peer that holds
// the most which was idle longest is closed: a peer that opens many loses
// its own, never another's, and its newest connection works. When every
// peer holds one, the newcomer is refused.
#include "logger/core/connectionSettings.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

class TConnectionAcceptor : public QObject {
    Q_OBJECT
public:
    // Pause after an accept error before the next try.
    static constexpr int kPauseMs = 250;
    // Keep-alive: first probe after this many idle seconds, then one every
    // kKeepAliveIntervalS; the peer counts as gone after kKeepAliveProbes
    // unanswered probes.
    static constexpr int kKeepAliveIdleS = 60;
    static constexpr int kKeepAliveIntervalS = 10;
    static constexpr int kKeepAliveProbes = 6;

    // Handles kept free of connections below the file limit: log files,
    // the display, the session bus, the central log.
    static constexpr int kReservedHandles = 64;

    explicit TConnectionAcceptor(QTcpServer* server, QObject* parent = nullptr);
    ~TConnectionAcceptor() override;

    // Takes effect for the next connection.
    void SetBounds(const TConnectionBounds& bounds);
    const TConnectionBounds& Bounds() const { return m_bounds; }
    // Bounds().Total, or less when the file limit leaves less room.
    int EffectiveTotal() const;
    // Connections open now from peer.
    int ConnectionsFrom(const QHostAddress& peer) const;

    // Call after server->listen() succeeded: accepting is ours from now on.
    void Start();
    // Call before the server closes.
    void Stop();

    // True while accepting is paused after an error.
    bool Paused() const { return m_paused; }
    // errno of the error that paused accepting.
    int PauseError() const { return m_pauseError; }
    // Connections open now.
    int Connections() const;

signals:
    // A new connection, owned by the server.
    void connectionAccepted(QTcpSocket* socket);
    // Paused() changed.
    void pausedChanged(bool paused);
    // A bound was hit and an idle connection of peer closed; held: what peer
    // holds now (0: its new connection was refused, every peer holding
    // one); total: the bound in all (else the one per peer).
    void boundHit(const QHostAddress& peer, int held, bool total);

private:
    void Accept();
    void Pause(int error);
    void SetPaused(bool paused);
    void Track(QTcpSocket* socket, const QHostAddress& peer);
    void Forget(QTcpSocket* socket);
    // False when newest itself was closed (every peer holds one).
    bool EnforceBounds(const QHostAddress& peer, QTcpSocket* newest);
    // Closes the connection of peer that was idle longest, not newest.
    bool CloseOldestIdle(const QHostAddress& peer, QTcpSocket* newest);

    struct TConnection {
        QHostAddress peer;
        quint64 lastActive = 0; // m_tick at accept or last read
    };

    QTcpServer* m_server;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_resume;
    bool m_paused = false;
    int m_pauseError = 0;
    TConnectionBounds m_bounds;
    QHash<QTcpSocket*, TConnection> m_connections;
    QHash<QHostAddress, QList<QTcpSocket*>> m_byPeer;
    quint64 m_tick = 0;
};

// Raises the soft limit of open files to the hard limit: every connected
// server holds one. False when the limit could not be read or set.
bool RaiseOpenFileLimit();
