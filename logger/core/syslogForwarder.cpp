/*
 * Forwards syslog messages to a collector over UDP, TCP or RELP through one bounded queue of
 * unframed messages. Configure stops the old transport and calls Start, which creates only the
 * transport the settings name. The pump timers, bytesWritten and RELP progress drain the queue
 * through PumpAny, which picks Pump, PumpRelp or PumpUdp by which transport object exists. TCP
 * frames stay in m_inSocket until bytesWritten reports all their bytes taken, so Stop can return
 * unsent ones to the queue head. Failures reach ScheduleRetry, whose timer calls Start again;
 * m_sent and m_dropped accumulate across reconnections.
 */
#include "logger/core/syslogForwarder.h"

#include "logger/core/relpSender.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

// The limit is at least 1, so Enqueue never pops from an empty queue: with a limit of 0 its size
// check would hold on the first message.
TSyslogForwarder::TSyslogForwarder(QObject* parent, int queueLimit)
    : QObject(parent)
    , m_queueLimit(std::max(1, queueLimit))
    , m_retry(new QTimer(this))
    , m_pumpSoon(new QTimer(this))
    , m_pumpTick(new QTimer(this))
{
    // Single-shot with interval 0: it fires once on the next event loop turn, and SchedulePump
    // starts it only when idle, so many messages queued in one turn cause one pump.
    m_pumpSoon->setSingleShot(true);
    m_pumpSoon->setInterval(0);
    connect(m_pumpSoon, &QTimer::timeout, this, &TSyslogForwarder::PumpAny);
    // A busy event loop may leave socket write events waiting: the tick
    // keeps the frames moving in any case.
    m_pumpTick->setInterval(kPumpTickMs);
    // The tick is started only when the state becomes Connected and is stopped only in Stop.
    connect(m_pumpTick, &QTimer::timeout, this, [this] {
        if (!m_queue.empty() || PendingBytes() > 0)
            PumpAny();
    });
    m_origin.hostName = QHostInfo::localHostName();
    m_origin.processId = QCoreApplication::applicationPid();
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &TSyslogForwarder::Start);
}

TSyslogForwarder::~TSyslogForwarder()
{
    Stop();
}

void TSyslogForwarder::Configure(const TForwardingSettings& settings)
{
    Stop();
    // Stop has already pushed frames still in the TCP socket and the RELP sender's leftovers back
    // onto the queue, so those count as dropped here too.
    m_dropped += qint64(m_queue.size());
    m_queue.clear();
    m_settings = settings;
    m_settings.Host = m_settings.Host.trimmed();
    m_backoffMs = kFirstBackoffMs;
    // A port outside 1..65535 turns forwarding off; in the Off state every Forward call returns at
    // once.
    if (m_settings.Enabled() && m_settings.Port >= 1 && m_settings.Port <= 65535)
        Start();
    else
        SetState(TState::Off);
}

void TSyslogForwarder::Stop()
{
    m_retry->stop();
    m_pumpSoon->stop();
    m_pumpTick->stop();
    // Aborting a pending lookup keeps its callback from running Start's follow-up on a stopped
    // forwarder.
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    m_lookupId = -1;
    if (m_tcp) {
        // Signals are cut before abort, so abort cannot reach OnBroken or OnBytesWritten while the
        // socket is being torn down.
        m_tcp->disconnect(this);
        m_tcp->abort();
        m_tcp->deleteLater();
        m_tcp = nullptr;
    }
    // Frames the kernel never took go back, for a later start to send.
    for (auto it = m_inSocket.rbegin(); it != m_inSocket.rend(); ++it) {
        // A stored frame is "<length> <message>"; the text after the first space is the bare
        // message, e.g. "5 hello" gives "hello". Walking backwards with push_front keeps the
        // original order, and m_sent is decremented because Pump counted the frame when it was
        // written.
        m_queue.push_front(it->bytes.mid(it->bytes.indexOf(' ') + 1));
        --m_sent;
    }
    m_inSocket.clear();
    if (m_udp) {
        m_udp->deleteLater();
        m_udp = nullptr;
    }
    if (m_relp) {
        // What the thread had not handed to librelp goes back to the
        // queue's head, in order.
        std::deque<QByteArray> back = m_relp->Finish();
        // Only deliveries not yet added by OnRelpProgress are added here.
        m_sent += m_relp->DeliveredCount() - m_relpDelivered;
        // The finished sender's repeat count is banked, since RepeatedCount can no longer ask it.
        m_repeatedBefore += m_relp->RepeatedCount();
        for (auto it = back.rbegin(); it != back.rend(); ++it)
            m_queue.push_front(std::move(*it));
        delete m_relp;
        m_relp = nullptr;
    }
}

void TSyslogForwarder::SetState(TState state)
{
    m_state = state;
    if (state == TState::Connected)
        m_pumpTick->start();
    emit StatusChanged();
}

void TSyslogForwarder::Start()
{
    if (!m_settings.Enabled())
        return;
    if (m_settings.Protocol == TSyslogProtocol::Udp) {
        m_udp = new QUdpSocket(this);
        // A literal address skips the host lookup and counts as connected at once.
        const QHostAddress literal(m_settings.Host);
        if (!literal.isNull()) {
            m_udpAddress = literal;
            SetState(TState::Connected);
            SchedulePump();
            return;
        }
        SetState(TState::Resolving);
        // The back-off is reset only after a lookup yields an address; an empty result goes to
        // ScheduleRetry with the grown back-off.
        m_lookupId = QHostInfo::lookupHost(m_settings.Host, this, [this](const QHostInfo& info) {
            m_lookupId = -1;
            if (info.addresses().isEmpty()) {
                ScheduleRetry();
                return;
            }
            m_udpAddress = info.addresses().constFirst();
            m_backoffMs = kFirstBackoffMs;
            SetState(TState::Connected);
            SchedulePump();
        });
        return;
    }
    if (m_settings.Protocol == TSyslogProtocol::Relp) {
        m_relp = new TRelpSender(m_settings.Host, m_settings.Port);
        m_relpDelivered = 0;
        // Queued, so OnRelpProgress runs in this object's thread; the connection state is taken
        // from the sender in that slot.
        connect(m_relp, &TRelpSender::Progress, this, &TSyslogForwarder::OnRelpProgress, Qt::QueuedConnection);
        SetState(TState::Connecting);
        return;
    }
    m_tcp = new QTcpSocket(this);
    connect(m_tcp, &QTcpSocket::connected, this, [this] {
        m_backoffMs = kFirstBackoffMs;
        SetState(TState::Connected);
        SchedulePump();
    });
    connect(m_tcp, &QTcpSocket::bytesWritten, this, &TSyslogForwarder::OnBytesWritten);
    connect(m_tcp, &QTcpSocket::errorOccurred, this, &TSyslogForwarder::OnBroken);
    connect(m_tcp, &QTcpSocket::disconnected, this, &TSyslogForwarder::OnBroken);
    // Whatever the collector says is of no interest; don't let it pile up.
    connect(m_tcp, &QTcpSocket::readyRead, this, [this] { m_tcp->readAll(); });
    SetState(TState::Connecting);
    m_tcp->connectToHost(m_settings.Host, quint16(m_settings.Port));
}

void TSyslogForwarder::OnBroken()
{
    // One failure can raise both errorOccurred and disconnected; once Stop has nulled m_tcp or the
    // state is Waiting, a repeat call does nothing.
    if (!m_tcp || m_state == TState::Waiting)
        return;
    Stop();
    ScheduleRetry();
}

void TSyslogForwarder::ScheduleRetry()
{
    SetState(TState::Waiting);
    // Back-off runs 250, 500, 1000 ms and so on, doubling per failure up to 30000; Configure and a
    // successful connect reset it.
    m_retry->start(m_backoffMs);
    m_backoffMs = std::min(m_backoffMs * 2, kMaxBackoffMs);
}

void TSyslogForwarder::Enqueue(QByteArray&& message)
{
    // At the limit the oldest message goes: with a limit of 10000, the 10001st message pushes out
    // the first.
    if (int(m_queue.size()) >= m_queueLimit) {
        m_queue.pop_front();
        ++m_dropped;
    }
    m_queue.push_back(std::move(message));
}

void TSyslogForwarder::Forward(const TEventRecord& record)
{
    if (m_state == TState::Off)
        return;
    Queue(FormatSyslogMessage(record, m_origin, m_clock.Now()));
}

void TSyslogForwarder::ForwardMessage(QByteArray message)
{
    if (m_state == TState::Off)
        return;
    Queue(std::move(message));
}

void TSyslogForwarder::Forward(const TFormat& format)
{
    if (m_state == TState::Off)
        return;
    Queue(format(m_origin, m_clock.Now()));
}

void TSyslogForwarder::Queue(QByteArray&& message)
{
    // Comparing the drop count lets StatusChanged fire only when Enqueue actually dropped one.
    const qint64 droppedBefore = m_dropped;
    Enqueue(std::move(message));
    // Alarms that arrive in one turn of the event loop go out together. A
    // storm keeps the loop in one turn for long (every connection's bytes
    // are decoded before it turns again): then they go in small batches
    // straight away, or the queue would overflow meanwhile.
    if (m_state == TState::Connected) {
        // From 16 queued messages on, the pump runs now instead of on the next turn.
        if (int(m_queue.size()) >= kDirectBatch)
            PumpAny();
        else
            SchedulePump();
    }
    if (m_dropped != droppedBefore)
        emit StatusChanged();
}

void TSyslogForwarder::SchedulePump()
{
    if (!m_pumpSoon->isActive())
        m_pumpSoon->start();
}

void TSyslogForwarder::PumpAny()
{
    if (m_tcp)
        Pump();
    else if (m_relp)
        PumpRelp();
    else
        PumpUdp();
}

void TSyslogForwarder::PumpRelp()
{
    // The thread's inbox is small; the bounded queue stays here.
    if (!m_relp)
        return;
    // Room caps how many messages go to the sender's thread per call; the rest stay in the bounded
    // queue.
    for (int room = m_relp->Room(); room > 0 && !m_queue.empty(); --room) {
        m_relp->Send(std::move(m_queue.front()));
        m_queue.pop_front();
    }
}

void TSyslogForwarder::OnRelpProgress()
{
    if (!m_relp)
        return;
    const qint64 delivered = m_relp->DeliveredCount();
    // DeliveredCount is cumulative, so only the rise since the last call is added.
    m_sent += delivered - m_relpDelivered;
    m_relpDelivered = delivered;
    // Any sender state not matched below stays Connecting.
    TState state = TState::Connecting;
    switch (m_relp->State()) {
    case TRelpSender::TState::Connected:
        state = TState::Connected;
        break;
    case TRelpSender::TState::Waiting:
        state = TState::Waiting;
        break;
    case TRelpSender::TState::Connecting:
        break;
    }
    if (state != m_state)
        SetState(state);
    // Each progress report may free room in the sender, so more of the queue is handed over.
    PumpRelp();
    emit StatusChanged();
}

qint64 TSyslogForwarder::RepeatedCount() const
{
    return m_repeatedBefore + (m_relp ? m_relp->RepeatedCount() : 0);
}

void TSyslogForwarder::Pump()
{
    if (!m_tcp || m_state != TState::Connected)
        return;
    // The socket hands the kernel one written block per write event: frames
    // go out in batches, or a busy window would send one frame per turn.
    QByteArray batch;
    // Room may be zero or below, leaving the batch empty. Otherwise frames are added while the
    // batch is under room: with 60000 bytes pending, room is 5536, and the last frame may overrun
    // it.
    const qint64 room = kSocketBufferLimit - m_tcp->bytesToWrite();
    const qint64 sentBefore = m_sent;
    while (!m_queue.empty() && batch.size() < room) {
        QByteArray frame = OctetCountedFrame(m_queue.front());
        m_queue.pop_front();
        batch += frame;
        const qint64 size = frame.size();
        m_inSocket.push_back({ std::move(frame), size });
        ++m_sent;
    }
    if (batch.isEmpty())
        return;
    // When write does not report the whole batch, the frames added in this call, m_sent minus
    // sentBefore of them, are undone from the back.
    if (m_tcp->write(batch) != batch.size()) {
        // Not taken at all: the frames wait again, in order.
        for (qint64 n = m_sent - sentBefore; n > 0; --n) {
            m_queue.push_front(m_inSocket.back().bytes.mid(m_inSocket.back().bytes.indexOf(' ') + 1));
            m_inSocket.pop_back();
            --m_sent;
        }
        return;
    }
    // Hand the kernel what it takes now. Never called from within
    // bytesWritten: the socket reports no bytes written in a nested call.
    m_tcp->flush();
    emit StatusChanged();
}

void TSyslogForwarder::PumpUdp()
{
    const bool any = !m_queue.empty();
    // The loop stops if the socket goes or the state leaves Connected.
    while (m_udp && m_state == TState::Connected && !m_queue.empty()) {
        const QByteArray& message = m_queue.front();
        if (m_udp->writeDatagram(message, m_udpAddress, quint16(m_settings.Port)) == message.size())
            ++m_sent;
        else
            ++m_dropped; // a datagram has no second chance
        m_queue.pop_front();
    }
    if (any)
        emit StatusChanged();
}

void TSyslogForwarder::OnBytesWritten(qint64 bytes)
{
    // Written bytes are shared out in frame order: frames with 10 and 20 bytes left and 15 bytes
    // written leave only the second, with 5 left.
    while (bytes > 0 && !m_inSocket.empty()) {
        TFrame& f = m_inSocket.front();
        const qint64 taken = std::min(bytes, f.left);
        f.left -= taken;
        bytes -= taken;
        if (f.left == 0)
            m_inSocket.pop_front();
    }
    // The next pump goes to the next loop turn rather than running inside bytesWritten.
    SchedulePump();
}

qint64 TSyslogForwarder::PendingBytes() const
{
    return m_tcp ? m_tcp->bytesToWrite() : 0;
}

int TSyslogForwarder::QueuedCount() const
{
    // For RELP the messages still held by the sender's thread are added.
    return int(m_queue.size()) + (m_relp ? m_relp->Waiting() : 0);
}

QString TSyslogForwarder::StatusText() const
{
    if (m_state == TState::Off)
        return {};
    QString state;
    switch (m_state) {
    case TState::Connected:
        state = QStringLiteral("connected");
        break;
    case TState::Waiting:
        state = QStringLiteral("no connection, retrying");
        break;
    default:
        state = QStringLiteral("connecting");
        break;
    }
    QString protocol = QStringLiteral("TCP");
    if (m_settings.Protocol == TSyslogProtocol::Udp)
        protocol = QStringLiteral("UDP");
    else if (m_settings.Protocol == TSyslogProtocol::Relp)
        protocol = QStringLiteral("RELP");
    QString text = QStringLiteral("Central log %1:%2 (%3, %4): %5 sent, %6 dropped")
                       .arg(m_settings.Host)
                       .arg(m_settings.Port)
                       .arg(protocol, state)
                       .arg(m_sent)
                       .arg(m_dropped);
    if (m_settings.Protocol == TSyslogProtocol::Relp) {
        text += QStringLiteral(", %1 sent again").arg(RepeatedCount());
        const QString error = m_relp ? m_relp->LastError() : QString();
        // The sender's last error is shown only while not connected.
        if (m_state != TState::Connected && !error.isEmpty())
            text += QStringLiteral(" (%1)").arg(error);
    }
    return text;
}
