/*
 * Sends syslog messages over RELP from a worker thread started in the constructor. Send appends to
 * a mutex-guarded inbox. Run connects with a doubling backoff, then sends the inbox's first
 * message and removes it only once librelp has taken it, so a failed message goes first after the
 * reconnect. State and counters are atomics that any thread can read, and Notify queues at most
 * one Progress until a direct slot clears its flag. Finish stops and joins the thread, then hands
 * back the inbox.
 */
#include "logger/core/relpSender.h"

// librelp's header has no C++ guard of its own.
extern "C" {
#include <librelp.h>
}

#include <algorithm>
#include <chrono>
#include <sys/socket.h>
#include <utility>

namespace {

// Status text for the listed librelp codes; any other code shows its number.
QString RelpText(relpRetVal code)
{
    switch (code) {
    case RELP_RET_TIMED_OUT:
        return QStringLiteral("no answer in time");
    case RELP_RET_SESSION_BROKEN:
    case RELP_RET_IO_ERR:
        return QStringLiteral("connection broken");
    case RELP_RET_RQD_FEAT_MISSING:
    case RELP_RET_INCOMPAT_OFFERS:
        return QStringLiteral("the collector does not take syslog over RELP");
    default:
        return QStringLiteral("librelp error %1").arg(code);
    }
}

} // namespace

TRelpSender::TRelpSender(const QString& host, int port, QObject* parent)
    : QObject(parent)
    , m_host(host.toUtf8())
    , m_port(QByteArray::number(port))
{
    // Connected before any other slot, this one runs first when Progress is emitted and clears the
    // flag, so a change made while later slots run queues another Progress.
    connect(
        this, &TRelpSender::Progress, this, [this] { m_notified.store(false); }, Qt::DirectConnection);
    // Started last, once the slot above is in place.
    m_thread = std::thread([this] { Run(); });
}

TRelpSender::~TRelpSender()
{
    Finish();
}

std::deque<QByteArray> TRelpSender::Finish()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // m_stop ends Run's waits and its loop. m_stopFlag is the word given to the engine in
        // Connect.
        m_stopFlag = 1;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    // Once joined, the thread no longer touches the inbox. Exchanging leaves it empty, so a second
    // Finish, such as the destructor's, returns nothing.
    return std::exchange(m_inbox, {});
}

int TRelpSender::Room() const
{
    std::lock_guard lock(m_mutex);
    // Negative when more was sent than Room allowed, because Send does not check the limit.
    return kInboxLimit - int(m_inbox.size());
}

int TRelpSender::Waiting() const
{
    std::lock_guard lock(m_mutex);
    return int(m_inbox.size());
}

void TRelpSender::Send(QByteArray message)
{
    {
        std::lock_guard lock(m_mutex);
        m_inbox.push_back(std::move(message));
    }
    m_wake.notify_one();
}

QString TRelpSender::LastError() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void TRelpSender::SetError(const QString& text)
{
    std::lock_guard lock(m_mutex);
    m_error = text;
}

void TRelpSender::Notify()
{
    // One queued call at a time: a storm must not flood the window's loop.
    if (!m_notified.exchange(true))
        QMetaObject::invokeMethod(
            this, [this] { emit Progress(); }, Qt::QueuedConnection);
}

bool TRelpSender::Pause(int ms)
{
    std::unique_lock lock(m_mutex);
    // wait_for returns the predicate's value, which is true when stopping. A Send's notify wakes
    // the wait but does not end it, because only m_stop is checked.
    return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; });
}

bool TRelpSender::Connect(relpEngine_t*& engine, relpClt_t*& client, bool& everConnected)
{
    if (!engine) {
        if (relpEngineConstruct(&engine) != RELP_RET_OK)
            return false;
        // librelp calls its debug hook unchecked: it must be set.
        relpEngineSetDbgprint(engine, nullptr);
        relpEngineSetShutdownImmdtPtr(engine, &m_stopFlag);
        // Without it the collector answers the open with "required command
        // not supported by client".
        relpEngineSetEnableCmd(
            engine, reinterpret_cast<unsigned char*>(const_cast<char*>("syslog")), eRelpCmdState_Required);
    }
    relpRetVal r;
    if (!everConnected) {
        // Before the first connection nothing waits for acknowledgement: a
        // client that failed to connect is simply made anew.
        if (client)
            relpEngineCltDestruct(engine, &client);
        if ((r = relpEngineCltConstruct(engine, &client)) != RELP_RET_OK) {
            SetError(RelpText(r));
            return false;
        }
        relpCltSetTimeout(client, kTimeoutS);
        relpCltSetConnTimeout(client, kTimeoutS);
        relpCltSetWindowSize(client, kWindow);
        r = relpCltConnect(client, AF_UNSPEC, reinterpret_cast<unsigned char*>(const_cast<char*>(m_port.constData())),
            reinterpret_cast<unsigned char*>(const_cast<char*>(m_host.constData())));
        // everConnected turns true at the first success and never turns back, so from then on only
        // relpCltReconnect is used.
        everConnected = r == RELP_RET_OK;
    } else {
        // The same client: librelp sends what is unacknowledged again.
        r = relpCltReconnect(client);
    }
    if (r != RELP_RET_OK)
        SetError(RelpText(r));
    return r == RELP_RET_OK;
}

void TRelpSender::Run()
{
    relpEngine_t* engine = nullptr;
    relpClt_t* client = nullptr;
    bool everConnected = false;
    bool connected = false;
    qint64 mayBeUnacked = 0; // at most kWindow: what a reconnect may repeat
    bool headFailed = false; // the inbox's first message failed once
    int backoffMs = kFirstBackoffMs;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_stop)
                break;
            // Connected with nothing to send: sleep until a message or a stop arrives.
            if (connected && m_inbox.empty()) {
                m_wake.wait(lock, [this] { return m_stop || !m_inbox.empty(); });
                continue;
            }
        }
        if (!connected) {
            m_state.store(everConnected ? TState::Waiting : TState::Connecting);
            Notify();
            const bool reconnect = everConnected;
            if (!Connect(engine, client, everConnected)) {
                m_state.store(TState::Waiting);
                Notify();
                if (!Pause(backoffMs))
                    break;
                // The backoff doubles after each failed attempt: 250, 500, 1000 and so on up to
                // 16000, then 30000 from the eighth wait on.
                backoffMs = std::min(backoffMs * 2, kMaxBackoffMs);
                continue;
            }
            // Each reconnect adds mayBeUnacked, the deliveries so far capped at kWindow, as
            // messages that may arrive twice.
            if (reconnect)
                m_repeated += mayBeUnacked;
            connected = true;
            backoffMs = kFirstBackoffMs;
            SetError(QString());
            m_state.store(TState::Connected);
            Notify();
            continue;
        }
        QByteArray message;
        {
            std::lock_guard lock(m_mutex);
            // The message is copied under the lock and left in the inbox, so the blocking send
            // runs unlocked and the message stays first if the send fails.
            message = m_inbox.front();
        }
        const relpRetVal r
            = relpCltSendSyslog(client, reinterpret_cast<unsigned char*>(message.data()), size_t(message.size()));
        if (r != RELP_RET_OK) {
            // librelp keeps only what it sent whole: this one stays first in
            // the inbox and goes again on the next connection.
            SetError(RelpText(r));
            connected = false;
            headFailed = true;
            continue;
        }
        {
            std::lock_guard lock(m_mutex);
            m_inbox.pop_front();
        }
        // A message that failed once and then went through counts as possibly repeated.
        if (headFailed)
            ++m_repeated;
        headFailed = false;
        mayBeUnacked = std::min<qint64>(mayBeUnacked + 1, kWindow);
        ++m_delivered;
        Notify();
    }
    // The client is destroyed before the engine that built it.
    if (client)
        relpEngineCltDestruct(engine, &client);
    if (engine)
        relpEngineDestruct(&engine);
}
