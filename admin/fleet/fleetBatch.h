#pragma once
// One command on many servers at once: "Restart System", "Reset to Default"
// or a firmware update with one package and one password. Each server runs
// as its own operation (TIOOperation); at most a set number work at once;
// every server's row shows its state and progress, and at the end the rows
// are the summary. Cancel starts no further server; one in the middle of a
// record finishes that record, commit included, then gets the abandon write.
#include "admin/fleet/fleetRowModel.h"
#include "admin/fleet/fleetServer.h"
#include "admin/maintenance/firmware/firmwareImage.h"
#include "admin/maintenance/firmware/firmwareUpdate.h"

#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

enum class TFleetKind { Restart, Reset, Firmware };

struct TFleetSettings {
    TFleetKind kind = TFleetKind::Restart;
    std::shared_ptr<const TFirmwareImage> image; // Firmware: verified, read once
    std::string password; // Firmware: tried on every server, never retried
    int parallel = 4; // servers at work at once
    int backOnlineLimitMs = 60000;
    TFirmwareLimits limits;
};

// The default of "Parallel Operations" and the range it is kept in.
inline constexpr int kFleetParallelDefault = 4;
inline constexpr int kFleetParallelMost = 64;

class TFleetBatch : public QObject {
    Q_OBJECT
public:
    TFleetBatch(TFleetSettings settings, std::vector<std::shared_ptr<TFleetServer>> servers, QObject* parent = nullptr);
    ~TFleetBatch() override;

    // "Restart System", "Reset to Default", "Firmware Update".
    static QString OperationName(TFleetKind kind);
    QString OperationName() const { return OperationName(m_settings.kind); }

    void Start();
    // Starts no further server; a firmware update under way stops after the
    // record it is in (abandon write).
    void Cancel();
    bool Running() const { return m_started && !m_finished; }
    bool Cancelled() const { return m_cancel->load(); }
    // Servers at work now, and the most there were at once.
    int Working() const { return m_working; }
    int MostAtOnce() const { return m_mostAtOnce; }

    TFleetRowModel* Rows() { return &m_rows; }
    const TFleetRowModel* Rows() const { return &m_rows; }

    // How often the rows show the workers' progress.
    static constexpr int kRefreshMs = 100;

signals:
    void finished();

private:
    struct TLive;
    void StartNext();
    void StartServer(int index);
    void ServerEnded(int index, TFleetState state, const QString& detail);
    void Refresh();

    TFleetSettings m_settings;
    std::vector<std::shared_ptr<TFleetServer>> m_servers;
    std::vector<std::shared_ptr<TLive>> m_live;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    TFleetRowModel m_rows;
    QTimer m_refresh;
    size_t m_next = 0;
    int m_working = 0;
    int m_mostAtOnce = 0;
    bool m_started = false;
    bool m_finished = false;
};
