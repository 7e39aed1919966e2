#include "admin/comm/ioOperation.h"

#include "admin/comm/ioClientSocket.h"

#include <algorithm>
#include <chrono>

class TIOOperation::TWorker : public TIOThread {
public:
    explicit TWorker(TIOOperation* operation)
        : TIOThread(true)
        , m_operation(operation)
    {
    }

protected:
    void Execute() override
    {
        try {
            m_operation->m_body(*m_operation);
        } catch (...) {
            // The body reports its failures through its steps; one that
            // escapes must still let the operation finish.
        }
        TStep end;
        end.end = true;
        m_operation->Enqueue(std::move(end));
    }

private:
    TIOOperation* m_operation;
};

TIOOperation::TIOOperation(TBody body, QObject* parent)
    : QObject(parent)
    , m_body(std::move(body))
{
}

TIOOperation::~TIOOperation()
{
    Abort();
    // Waits until the body has left this object for good.
    m_worker.reset();
}

void TIOOperation::Start()
{
    if (m_started)
        return;
    m_started = true;
    m_worker = std::make_unique<TWorker>(this);
    m_worker->Start();
}

void TIOOperation::Abort()
{
    std::vector<TIOClientSocket*> watched;
    {
        std::lock_guard guard(m_lock);
        m_aborted = true;
        watched = m_watched;
        for (TIOClientSocket* s : watched)
            s->Close();
    }
    m_wake.notify_all();
}

void TIOOperation::Post(std::function<void()> step)
{
    TStep s;
    s.plain = std::move(step);
    Enqueue(std::move(s));
}

void TIOOperation::PostModal(TModalStep step)
{
    TStep s;
    s.modal = std::move(step);
    Enqueue(std::move(s));
}

void TIOOperation::Enqueue(TStep step)
{
    bool post = false;
    {
        std::lock_guard guard(m_lock);
        m_steps.push_back(std::move(step));
        post = !m_drainPosted;
        m_drainPosted = true;
    }
    // One queued call drains everything posted until it runs, so a worker
    // that posts fast does not flood the window thread's event queue. The
    // call is dropped with this object.
    if (post)
        QMetaObject::invokeMethod(this, &TIOOperation::Drain, Qt::QueuedConnection);
}

void TIOOperation::ScheduleDrain()
{
    {
        std::lock_guard guard(m_lock);
        if (m_drainPosted)
            return;
        m_drainPosted = true;
    }
    QMetaObject::invokeMethod(this, &TIOOperation::Drain, Qt::QueuedConnection);
}

void TIOOperation::Drain()
{
    {
        std::lock_guard guard(m_lock);
        m_drainPosted = false;
    }
    // A step that runs an event loop of its own may let a later drain in;
    // the outer one goes on with the queue, in order.
    if (m_draining)
        return;
    m_draining = true;
    QPointer<TIOOperation> self(this);
    // Only what was there when this drain began, and not for long: a worker
    // that keeps posting must not keep the window thread from its other
    // events (timers, input, other operations).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainSliceMs);
    size_t budget;
    {
        std::lock_guard guard(m_lock);
        budget = m_steps.size();
    }
    for (; budget > 0 && !m_blocked && std::chrono::steady_clock::now() < until; --budget) {
        TStep step;
        {
            std::lock_guard guard(m_lock);
            if (m_steps.empty())
                break;
            step = std::move(m_steps.front());
            m_steps.pop_front();
        }
        if (step.end) {
            m_bodyEnded = true;
        } else if (step.modal) {
            m_blocked = true;
            const uint64_t serial = ++m_modalSerial;
            step.modal([self, serial] {
                if (!self || !self->m_blocked || self->m_modalSerial != serial)
                    return;
                self->m_blocked = false;
                self->ScheduleDrain();
            });
        } else if (step.plain) {
            step.plain();
        }
        if (!self)
            return; // a step deleted the operation
    }
    m_draining = false;
    bool empty;
    {
        std::lock_guard guard(m_lock);
        empty = m_steps.empty();
    }
    if (!empty && !m_blocked)
        ScheduleDrain(); // the rest after the events that wait meanwhile
    if (m_bodyEnded && !m_blocked && empty && !m_finished) {
        m_finished = true;
        emit finished();
    }
}

bool TIOOperation::Pause(int ms)
{
    std::unique_lock guard(m_lock);
    return !m_wake.wait_for(guard, std::chrono::milliseconds(std::max(ms, 0)), [this] { return m_aborted.load(); });
}

void TIOOperation::Watch(TIOClientSocket* socket)
{
    std::lock_guard guard(m_lock);
    m_watched.push_back(socket);
    if (m_aborted)
        socket->Close();
}

void TIOOperation::Unwatch(TIOClientSocket* socket)
{
    std::lock_guard guard(m_lock);
    m_watched.erase(std::remove(m_watched.begin(), m_watched.end(), socket), m_watched.end());
}
