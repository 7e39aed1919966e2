/*
 * Runs one fleet command across a list of servers, starting each server's work as a TIOOperation
 * and keeping the row model up to date from the window thread. StartNext keeps up to
 * settings.parallel servers working. Each StartServer hands the server a lambda that either runs
 * the firmware download through TFleetFirmwareUi and TReasonLink, or sends one diagnostics
 * request, and then waits for the server to come back online. Progress flows through the atomics
 * in one TLive per server, which Refresh copies into the rows every kRefreshMs. When an
 * operation's finished signal fires, ServerEnded frees that slot and calls StartNext again. One
 * shared cancel flag stops further starts and is passed to the download.
 */
#include "admin/fleet/fleetBatch.h"

#include "admin/comm/ioBackOnline.h"
#include "admin/comm/ioModbus.h"
#include "admin/comm/modbusCodes.h"

#include <algorithm>
#include <chrono>

using Clock = std::chrono::steady_clock;

// What a server's worker shows its row; read by the window thread's refresh.
struct TFleetBatch::TLive {
    // A TFleetState is kept as an int so it fits std::atomic; the worker writes it and Refresh
    // reads it.
    std::atomic<int> state { int(TFleetState::Waiting) };
    std::atomic<int> record { 0 };
    std::atomic<int> records { 0 };
    std::atomic<uint64_t> sent { 0 };
    // Window thread.
    Clock::time_point start;
    // Stays Failed unless the result posted from the worker sets another state; ServerEnded reads
    // it along with endDetail.
    TFleetState endState = TFleetState::Failed;
    QString endDetail;
};

namespace {

// Why the request that failed first failed: "refused (exception 4)", "no
// answer", "no connection". Read on the worker that made the requests.
class TReasonLink : public TFirmwareLink {
public:
    explicit TReasonLink(TFirmwareLink& inner)
        : m_inner(inner)
    {
    }
    // Forwards each request unchanged but keeps the text of only the first failing one (result <=
    // 0), so later failures never hide the cause. Callers clear firstFailure to start a new phase.
    int Request(uint32_t functionCode, uint32_t number, uint16_t countOrValue, const uint8_t* data, uint8_t* reply,
        int timeout, bool retry) override
    {
        const int result = m_inner.Request(functionCode, number, countOrValue, data, reply, timeout, retry);
        if (result <= 0 && firstFailure.empty())
            firstFailure = FailureText(reply);
        return result;
    }
    std::string firstFailure;

private:
    static std::string FailureText(const uint8_t* reply)
    {
        // For an exception reply, the byte at offset 8 is reported as the exception number.
        // Otherwise the text comes from ModbusLastError; three errors get short wording and the
        // rest use the library's text.
        if (ModbusIsExceptionReply(reply, kModbusMaxReplySize))
            return "refused (exception " + std::to_string(reply[8]) + ")";
        switch (ModbusLastError()) {
        case meNoConnection:
            return "no connection";
        case meNoReply:
            return "no answer";
        case meAborted:
            return "stopped";
        default:
            return ModbusErrorText(ModbusLastError());
        }
    }
    TFirmwareLink& m_inner;
};

// The download's progress into the row; no prompt (the batch's password is
// tried), no message, no countdown.
class TFleetFirmwareUi : public TFirmwareUi {
public:
    TFleetFirmwareUi(std::atomic<int>& state, std::atomic<int>& record, std::atomic<int>& records,
        std::atomic<uint64_t>& sent, const TFirmwareImage& image, std::string password)
        : m_state(state)
        , m_record(record)
        , m_records(records)
        , m_sent(sent)
        , m_image(image)
        , m_password(std::move(password))
    {
    }
    bool AskPassword(std::string& password) override
    {
        // Hands over the batch password and accepts at once, so no prompt ever blocks the worker.
        password = m_password;
        return true;
    }
    void ShowMessage(const char*) override { }
    void UpdateStarted() override { }
    void ClearPath() override { }
    void DownloadStarted(int recordCount) override { m_records = recordCount; }
    void RecordStarted(int index, int, uint64_t) override
    {
        // The index is zero-based and the row is one-based, so index 0 shows as record 1.
        m_record = index + 1;
        m_state = int(TFleetState::Record);
    }
    // m_before holds the bytes of every completed record, which makes sent cumulative across the
    // image. With records of 1000 and 500 bytes, 200 bytes into the second gives 1200.
    void RecordProgress(uint64_t bytesSent) override { m_sent = m_before + bytesSent; }
    void RecordsDone(int done) override
    {
        // done is a count, so done - 1 indexes the record just completed; done = 1 adds the size
        // of record 0.
        m_before += m_image.Records()[size_t(done - 1)].data.size();
        m_sent = m_before;
    }
    void StepDone(int, TFirmwareStep step) override
    {
        // Only the Crc step moves the row to Committing; every other step leaves the state alone.
        if (step == TFirmwareStep::Crc)
            m_state = int(TFleetState::Committing);
    }
    void ShowCountdown() override { }
    void DownloadEnded() override { }

private:
    std::atomic<int>& m_state;
    std::atomic<int>& m_record;
    std::atomic<int>& m_records;
    std::atomic<uint64_t>& m_sent;
    const TFirmwareImage& m_image;
    std::string m_password;
    uint64_t m_before = 0;
};

struct TEnd {
    TFleetState state;
    QString detail;
};

// Shows Restarting while WaitBackOnline polls for up to limitMs. A non-negative result counts as
// back online; a negative one ends Failed.
TEnd BackOnline(TIOOperation& op, std::atomic<int>& state, const std::string& host, int port, int limitMs)
{
    state = int(TFleetState::Restarting);
    const int back = WaitBackOnline(host, port, limitMs, &op);
    if (back >= 0)
        return { TFleetState::BackOnline, QString::fromStdString(BackOnlineText(back)) };
    return { TFleetState::Failed, QString::fromStdString(NotBackText(limitMs)) };
}

} // namespace

TFleetBatch::TFleetBatch(TFleetSettings settings, std::vector<std::shared_ptr<TFleetServer>> servers, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_servers(std::move(servers))
    , m_cancel(std::make_shared<std::atomic<bool>>(false))
{
    // Keeps parallel within 1..kFleetParallelMost, so 0 becomes 1 and 100 becomes 64.
    m_settings.parallel = std::clamp(m_settings.parallel, 1, kFleetParallelMost);
    std::vector<TFleetRow> rows;
    for (const auto& server : m_servers) {
        TFleetRow row;
        row.server = server->Address();
        // A total is set only for a firmware batch that has an image; otherwise the row keeps its
        // default.
        if (m_settings.kind == TFleetKind::Firmware && m_settings.image)
            row.total = m_settings.image->SendBytes();
        rows.push_back(row);
        // Each TLive shares its index with its row and server. It is held by shared_ptr so the
        // worker lambda can keep using it on its own copy.
        m_live.push_back(std::make_shared<TLive>());
    }
    m_rows.SetRows(std::move(rows));
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &TFleetBatch::Refresh);
}

TFleetBatch::~TFleetBatch()
{
    // The servers' operations finish by themselves; they no longer report here.
    m_cancel->store(true);
}

QString TFleetBatch::OperationName(TFleetKind kind)
{
    switch (kind) {
    case TFleetKind::Restart:
        return QStringLiteral("Restart System");
    case TFleetKind::Reset:
        return QStringLiteral("Reset to Default");
    case TFleetKind::Firmware:
        return QStringLiteral("Firmware Update");
    }
    // Reached only for a value outside the listed enumerators, and then gives an empty name.
    return {};
}

void TFleetBatch::Start()
{
    // Start runs only once; later calls do nothing.
    if (m_started)
        return;
    m_started = true;
    m_refresh.start();
    StartNext();
}

void TFleetBatch::Cancel()
{
    // Does nothing if the batch is not running or is already cancelled.
    if (!Running() || m_cancel->load())
        return;
    m_cancel->store(true);
    // Every server not yet started is marked cancelled, and m_next moves past all of them, so
    // StartNext can start none of them. Servers already working carry on.
    for (; m_next < m_servers.size(); ++m_next) {
        TFleetRow row = m_rows.Row(int(m_next));
        row.state = TFleetState::Cancelled;
        row.done = true;
        m_rows.Update(int(m_next), row);
        m_servers[m_next]->Finished(OperationName(), QStringLiteral("cancelled"), false);
    }
    // If nothing is working, this call finishes the batch right away.
    StartNext();
}

void TFleetBatch::StartNext()
{
    // m_next only moves forward, so each server is started at most once.
    while (!m_cancel->load() && m_working < m_settings.parallel && m_next < m_servers.size())
        StartServer(int(m_next++));
    // m_finished ensures finished is emitted once; the final Refresh updates the rows before the
    // signal goes out.
    if (m_working == 0 && m_next >= m_servers.size() && !m_finished) {
        m_finished = true;
        m_refresh.stop();
        Refresh();
        emit finished();
    }
}

void TFleetBatch::StartServer(int index)
{
    // Shared pointers, settings and host data are copied for capture by value, so the worker
    // lambda touches no batch member.
    const std::shared_ptr<TFleetServer> server = m_servers[size_t(index)];
    const std::shared_ptr<TLive> live = m_live[size_t(index)];
    live->start = Clock::now();
    TFleetRow row = m_rows.Row(index);
    row.started = true;
    const TFleetSettings settings = m_settings;
    const std::shared_ptr<std::atomic<bool>> cancel = m_cancel;
    const std::string host = server->Host();
    const int port = server->Port();
    const QString operation = OperationName();
    // Sets the state shown before the worker writes one: Password for firmware, Restarting
    // otherwise.
    live->state = int(settings.kind == TFleetKind::Firmware ? TFleetState::Password : TFleetState::Restarting);

    TIOOperation* op = server->Start([=](TIOOperation& o) {
        TReasonLink link(server->Link());
        TEnd end { TFleetState::Failed, QString() };
        if (settings.kind == TFleetKind::Firmware) {
            TFleetFirmwareUi ui(
                live->state, live->record, live->records, live->sent, *settings.image, settings.password);
            TFirmwareUpdate update(link, ui, settings.limits);
            // passwordUnread separates a failed read, which shows the first request failure, from
            // a password that does not match.
            if (!update.CheckDevicePassword()) {
                end.detail = update.passwordUnread
                    ? QStringLiteral("password not read: ") + QString::fromStdString(link.firstFailure)
                    : QStringLiteral("wrong password");
            } else if (cancel->load()) {
                // Catches a cancel that arrives between the password check and the download.
                end = { TFleetState::Cancelled, QString() };
            } else {
                // Cleared so the detail names the download's first failure and not one left from
                // the password phase.
                link.firstFailure.clear();
                switch (update.Download(*settings.image, cancel.get())) {
                case TFirmwareOutcome::Updated:
                    // The worker waits for the server only if the restart request was answered;
                    // otherwise the restart failure is reported.
                    if (update.restartAnswered)
                        end = BackOnline(o, live->state, host, port, settings.backOnlineLimitMs);
                    else
                        end.detail = QStringLiteral("restart: ") + QString::fromStdString(link.firstFailure);
                    break;
                case TFirmwareOutcome::Cancelled:
                    end = { TFleetState::Cancelled, QString() };
                    break;
                default:
                    // failedRecord is zero-based, so failedRecord 2 in a 5-record image reads
                    // "record 3 of 5, <step>: <reason>".
                    end.detail = QStringLiteral("record %1 of %2, %3: %4")
                                     .arg(update.failedRecord + 1)
                                     .arg(settings.image->RecordCount())
                                     .arg(QString::fromLatin1(FirmwareStepName(update.failedStep)),
                                         QString::fromStdString(link.firstFailure));
                    break;
                }
            }
        } else {
            // Restart and reset send the same diagnostics sub-function and differ only in the word
            // sent with it.
            const uint16_t word = settings.kind == TFleetKind::Reset ? kResetWord : kRestartWord;
            uint8_t reply[kFirmwareReplySize] = {};
            // A positive result means the device answered, and only then is the server awaited.
            if (link.Request(ModbusFunction::kDiagnostics, kRestartSubFunction, word, nullptr, reply,
                    settings.limits.general, true)
                > 0)
                end = BackOnline(o, live->state, host, port, settings.backOnlineLimitMs);
            else
                end.detail
                    = (settings.kind == TFleetKind::Reset ? QStringLiteral("reset: ") : QStringLiteral("restart: "))
                    + QString::fromStdString(link.firstFailure);
        }
        // Copies the result and the shared pointers into the posted call. Finished reports success
        // only for BackOnline, and a cancel is reported as "cancelled".
        o.Post([server, operation, live, end] {
            live->endState = end.state;
            live->endDetail = end.detail;
            const QString result = end.state == TFleetState::Cancelled ? QStringLiteral("cancelled") : end.detail;
            server->Finished(operation, result, end.state == TFleetState::BackOnline);
        });
    });
    // A null operation means the server is busy. The row fails at once and m_working is unchanged,
    // so StartNext's loop moves on to the next server.
    if (!op) {
        row.state = TFleetState::Failed;
        row.detail = QStringLiteral("busy with another operation");
        row.done = true;
        m_rows.Update(index, row);
        server->Finished(operation, row.detail, false);
        return;
    }
    // Over when the operation is, so that the server is free again before
    // the batch goes on (or ends).
    connect(op, &TIOOperation::finished, this, [this, index] {
        // Reads the end state the worker stored in TLive; it stays Failed if none was stored.
        const TLive& l = *m_live[size_t(index)];
        ServerEnded(index, l.endState, l.endDetail);
    });
    // A server is counted only after its operation exists; ServerEnded takes it off the count.
    ++m_working;
    m_mostAtOnce = std::max(m_mostAtOnce, m_working);
    // Shows the initial state set above until Refresh picks up the worker's updates.
    row.state = TFleetState(live->state.load());
    m_rows.Update(index, row);
}

void TFleetBatch::ServerEnded(int index, TFleetState state, const QString& detail)
{
    const std::shared_ptr<TLive>& live = m_live[size_t(index)];
    TFleetRow row = m_rows.Row(index);
    row.state = state;
    row.detail = detail;
    // The final progress is copied here because Refresh skips rows that are done.
    row.record = live->record;
    row.records = live->records;
    row.sent = live->sent;
    // Elapsed time runs from StartServer until the operation ended.
    row.seconds = std::chrono::duration<double>(Clock::now() - live->start).count();
    row.done = true;
    m_rows.Update(index, row);
    // Frees the slot before StartNext, which then starts the next server or ends the batch.
    --m_working;
    StartNext();
}

void TFleetBatch::Refresh()
{
    const auto now = Clock::now();
    for (size_t i = 0; i < m_live.size(); ++i) {
        TFleetRow row = m_rows.Row(int(i));
        // Only running rows are refreshed; rows that are done keep the values ServerEnded gave
        // them.
        if (!row.started || row.done)
            continue;
        const TLive& live = *m_live[i];
        row.state = TFleetState(live.state.load());
        row.record = live.record;
        row.records = live.records;
        row.sent = live.sent;
        row.seconds = std::chrono::duration<double>(now - live.start).count();
        m_rows.Update(int(i), row);
    }
}
