#pragma once
// RELP to a central collector (librelp, rsyslog's reliable event logging
// protocol): the collector acknowledges every message, and what it has not
// acknowledged when a connection breaks is sent again on the next one.
//
// librelp blocks (connect, and waiting for acknowledgements when its window
// is full), so a thread of its own does the talking; the window thread only
// hands messages over and reads the counters. Messages wait in a small
// inbox; the caller keeps the large bounded queue and hands over only while
// Room() says so.
//
// Sent twice? A message that librelp took and the collector had not
// acknowledged when the connection broke is sent again; the collector may
// have written it before it died, so it can arrive twice (never not at all).
// librelp does not tell how many it repeats; RepeatedCount() counts the most
// it can be: the messages that may have been unacknowledged (at most the
// window) at each reconnect, and those whose send failed part-way.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TRelpSender : public QObject {
    Q_OBJECT
public:
    // Messages librelp may have out without acknowledgement.
    static constexpr int kWindow = 128;
    // Messages waiting for the thread.
    static constexpr int kInboxLimit = 256;
    // Seconds librelp waits for a connection, an answer or room in the window.
    static constexpr int kTimeoutS = 5;
    static constexpr int kFirstBackoffMs = 250;
    static constexpr int kMaxBackoffMs = 30000;

    enum class TState { Connecting, Connected, Waiting };

    TRelpSender(const QString& host, int port, QObject* parent = nullptr);
    // Ends the thread: at most kTimeoutS when the collector hangs.
    ~TRelpSender() override;
    // Ends the thread and gives back the messages it had not handed to
    // librelp yet, in order. What librelp holds unacknowledged is lost with
    // the connection.
    std::deque<QByteArray> Finish();

    // Messages the inbox takes now.
    int Room() const;
    // Hands a message over (whole RFC 5424 text, no framing).
    void Send(QByteArray message);
    int Waiting() const;

    TState State() const { return m_state.load(); }
    qint64 DeliveredCount() const { return m_delivered.load(); } // taken by librelp
    qint64 RepeatedCount() const { return m_repeated.load(); }
    // The collector's or librelp's last complaint, for the status line.
    QString LastError() const;

signals:
    // Something changed (state, counters, room); sent from the thread,
    // delivered queued and coalesced.
    void Progress();

private:
    void Run();
    bool Connect(struct relpEngine_s*& engine, struct relpClt_s*& client, bool& everConnected);
    void Notify();
    void SetError(const QString& text);
    // Sleeps up to ms unless told to stop; false when stopping.
    bool Pause(int ms);

    const QByteArray m_host;
    const QByteArray m_port;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_inbox;
    bool m_stop = false;
    int m_stopFlag = 0; // librelp's "shut down now" word
    QString m_error;
    std::atomic<TState> m_state { TState::Connecting };
    std::atomic<qint64> m_delivered { 0 };
    std::atomic<qint64> m_repeated { 0 };
    std::atomic<bool> m_notified { false };
    std::thread m_thread;
};
