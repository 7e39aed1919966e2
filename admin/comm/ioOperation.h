#pragma once
// One device operation (a restart, a reset, a firmware update, an address
// change): its device work runs on a worker thread of its own and blocks
// there as long as it needs to; its window work (dialogs, progress, status)
// runs on the window thread, in the order the worker handed it over. So two
// operations never wait on each other, nor on any dialog but their own: the
// window thread never waits for a device.
#include "admin/comm/ioThread.h"

#include <QObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TIOClientSocket;

class TIOOperation : public QObject {
    Q_OBJECT
public:
    using TBody = std::function<void(TIOOperation& op)>;
    // Lets the window steps after a modal step run; calling it again does nothing.
    using TDone = std::function<void()>;
    using TModalStep = std::function<void(TDone done)>;

    // Window thread. The body runs on the worker once Start is called.
    explicit TIOOperation(TBody body, QObject* parent = nullptr);
    // Aborts, waits for the worker and drops the window steps not yet run.
    ~TIOOperation() override;

    // ---- window thread ----
    void Start();
    // Ends the worker's waits at once: questions get their default answer,
    // pauses end, watched sockets are closed. The body then sees Aborted()
    // and should end soon; its window steps still run.
    void Abort();
    // Started, and finished not yet emitted.
    bool Running() const { return m_started && !m_finished; }

    // ---- worker thread (the body) ----
    bool Aborted() const { return m_aborted.load(); }
    const std::atomic<bool>& AbortFlag() const { return m_aborted; }
    // Window work that the worker does not wait for.
    void Post(std::function<void()> step);
    // Window work that holds the steps after it until it calls done (a
    // dialog that must be closed before the next one shows); the worker does
    // not wait for it.
    void PostModal(TModalStep step);
    // Window work whose answer the worker waits for (a password prompt):
    // step gets a function to call with the answer, which also lets the
    // later steps run. ifAbandoned when the operation is aborted first.
    template <class T> T Ask(std::function<void(std::function<void(T)>)> step, T ifAbandoned);
    // Waits ms or until aborted; false when aborted.
    bool Pause(int ms);
    // While watched, the socket is closed by Abort, which ends a pending
    // connect or read on it at once.
    void Watch(TIOClientSocket* socket);
    void Unwatch(TIOClientSocket* socket);

signals:
    // Window thread: the body has returned and every step it handed over
    // has run. Delete the operation later (deleteLater), not in the handler.
    void finished();

private:
    struct TStep {
        std::function<void()> plain;
        TModalStep modal;
        bool end = false; // the body has returned
    };
    class TWorker;
    // The longest a drain runs before the window thread's other events get
    // their turn.
    static constexpr int kDrainSliceMs = 5;
    void Enqueue(TStep step);
    void Drain();
    void ScheduleDrain();

    TBody m_body;
    std::unique_ptr<TWorker> m_worker;
    std::atomic<bool> m_aborted { false };

    // Shared by the worker and the window thread.
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<TStep> m_steps;
    bool m_drainPosted = false;
    std::vector<TIOClientSocket*> m_watched;

    // Window thread only.
    bool m_started = false;
    bool m_finished = false;
    bool m_bodyEnded = false;
    bool m_blocked = false; // a modal step has not called done yet
    bool m_draining = false;
    uint64_t m_modalSerial = 0;
};

template <class T> T TIOOperation::Ask(std::function<void(std::function<void(T)>)> step, T ifAbandoned)
{
    // Filled under m_lock by the window thread, read by the worker.
    auto answer = std::make_shared<std::optional<T>>();
    PostModal([this, step = std::move(step), answer](TDone done) {
        QPointer<TIOOperation> self(this);
        step([self, answer, done](T value) {
            if (!self)
                return;
            {
                std::lock_guard guard(self->m_lock);
                if (!*answer)
                    *answer = std::move(value);
            }
            self->m_wake.notify_all();
            done();
        });
    });
    std::unique_lock guard(m_lock);
    m_wake.wait(guard, [&] { return answer->has_value() || m_aborted.load(); });
    return answer->has_value() ? **answer : ifAbandoned;
}
