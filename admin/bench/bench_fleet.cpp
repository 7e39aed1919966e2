// Benchmark of batches (fleet operations) against simulated servers on
// loopback, through the batch window as the program opens it:
//  - a firmware batch of 50 servers (commit delay 200 ms), 8 at once, beside
//    one server's batch in the same run: the total against
//    ceil(50 / 8) x one server's time (target: at most 1.2);
//  - the window thread's event latency (how late a 10 ms timer fires)
//    while 50 operations run at once, beside the same timer with nothing
//    running (target: 99th percentile under 50 ms).
// Prints figures; --short runs 6 servers, 2 at once, to see that it runs.
// Runs in a network namespace of its own.
#include "admin/comm/ioClientSocket.h"
#include "admin/comm/ioGlobals.h"
#include "admin/maintenance/firmware/skpWriter.h"
#include "admin/maintenance/fleetCommand.h"
#include "admin/maintenance/frmFleet.h"
#include "admin/model/ioAppGlobals.h"
#include "admin/model/modQ6120.h"
#include "lab/testsupport/privateNetwork.h"
#include "lab/testsupport/simProcess.h"
#include "lab/testsupport/testSkip.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The modules of the servers, as the product holds them (plain pages: the
// web engine is not what is measured).
struct TServers {
    std::vector<std::unique_ptr<twltest::SimProcess>> sims;
    std::vector<std::unique_ptr<TModQ6120>> modules;
    QList<TIOObject*> list;
    ~TServers()
    {
        for (auto& m : modules)
            m->Detach();
    }
    QList<TIOMod*> First(int n) const
    {
        QList<TIOMod*> out;
        for (int i = 0; i < n && i < int(modules.size()); ++i)
            out << modules[size_t(i)].get();
        return out;
    }
};

bool StartServers(TServers& s, int count)
{
    for (int i = 0; i < count; ++i) {
        s.sims.push_back(std::make_unique<twltest::SimProcess>(
            std::vector<std::string> { "--restart-time", "100", "--commit-delay", "200", "--http-port", "-1" }, false));
        if (!s.sims.back()->Started()) {
            std::fprintf(stderr, "bench_fleet: the simulator did not start: %s\n", s.sims.back()->Output().c_str());
            return false;
        }
        auto m = std::make_unique<TModQ6120>(0);
        m->Attach(new QWidget, nullptr, nullptr);
        m->AttachToList(&s.list, nullptr, QStringLiteral("127.0.0.1"));
        m->Connections[0]->SetPort(s.sims.back()->ModbusPort());
        s.modules.push_back(std::move(m));
    }
    return true;
}

std::shared_ptr<const TFirmwareImage> Package()
{
    // Four records of 8 KiB: the commits, not the bytes, take the time.
    std::vector<TSkpMemoryRecord> records;
    for (int32_t type : { 0, 1, 2, 4 }) {
        std::vector<uint8_t> data(8192);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7 + type);
        records.push_back({ type, std::move(data) });
    }
    const std::vector<uint8_t> bytes = SkpPackageBytes(records);
    auto image = std::make_shared<TFirmwareImage>();
    TSkpMemorySource source(bytes.data(), bytes.size());
    if (image->Load(source) != TSkpError::None)
        return nullptr;
    return image;
}

// Runs a firmware batch on the modules through its window and returns its
// seconds, or -1 when a server did not end back online.
double RunBatch(QWidget* owner, const QList<TIOMod*>& modules, int parallel,
    std::shared_ptr<const TFirmwareImage> image, const std::function<void()>& whileRunning = {})
{
    TFleetSettings settings;
    settings.kind = TFleetKind::Firmware;
    settings.image = std::move(image);
    settings.parallel = parallel;
    settings.backOnlineLimitMs = 20000;
    const auto start = Clock::now();
    TfmFleet* window = OpenFleetWindow(owner, QStringLiteral("Firmware Update"), settings, modules);
    bool done = false;
    QObject::connect(window, &TfmFleet::batchFinished, [&] { done = true; });
    if (whileRunning)
        whileRunning();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    bool allBack = true;
    for (int i = 0; i < window->Batch->Rows()->rowCount(); ++i)
        if (window->Batch->Rows()->Row(i).state != TFleetState::BackOnline) {
            std::fprintf(stderr, "bench_fleet: %s: %s\n", qPrintable(window->Batch->Rows()->Row(i).server),
                qPrintable(window->Batch->Rows()->Row(i).StateText()));
            allBack = false;
        }
    window->close();
    QCoreApplication::processEvents();
    return allBack ? seconds : -1;
}

// How late a 10 ms timer fires, in ms, sampled until stop() is true.
std::vector<double> TimerLateness(const std::function<bool()>& stop)
{
    constexpr int kIntervalMs = 10;
    std::vector<double> late;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    auto last = Clock::now();
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        late.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(now - last).count() - kIntervalMs));
        last = now;
    });
    timer.start(kIntervalMs);
    last = Clock::now();
    while (!stop())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return late;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t at = std::min(v.size() - 1, size_t(std::ceil(p / 100.0 * double(v.size()))) - 1);
    return v[at];
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    const std::string why = twltest::EnterPrivateNetwork();
    QApplication app(argc, argv);
    if (!why.empty()) {
        std::fprintf(stderr, "bench_fleet: %s\n", why.c_str());
        return twltest::kSkipExitCode;
    }
    if (!qEnvironmentVariableIsSet("TWL_BIN_DIR"))
        qputenv("TWL_BIN_DIR", QCoreApplication::applicationDirPath().toLocal8Bit());
    SocketTimeout = 5000;
    const int count = quick ? 6 : 50;
    const int parallel = quick ? 2 : 8;
    QWidget owner;
    owner.resize(900, 700);
    owner.show();
    MainWindowLinks.window = &owner;
    TServers servers;
    if (!StartServers(servers, count))
        return 1;
    const auto image = Package();
    if (!image)
        return 1;
    int failures = 0;

    std::printf(
        "Batch firmware update, 4 records of 8 KiB, commit delay 200 ms, %d simulated servers on loopback\n", count);
    // One server's time: the median of three batches of one.
    std::vector<double> ones;
    for (int i = 0; i < 3; ++i)
        ones.push_back(RunBatch(&owner, servers.First(1), 1, image));
    std::sort(ones.begin(), ones.end());
    const double one = ones[1];
    const double all = RunBatch(&owner, servers.First(count), parallel, image);
    const int rounds = (count + parallel - 1) / parallel;
    std::printf("  one server:                 %8.2f s (median of 3)\n", one);
    std::printf("  %d servers, %d at once:      %8.2f s\n", count, parallel, all);
    if (one > 0 && all > 0)
        std::printf("  batch time / (ceil(%d/%d) x one server's time): %.2f\n", count, parallel, all / (rounds * one));
    else
        ++failures;

    std::printf("Window thread event latency: lateness of a 10 ms timer, ms\n");
    bool idleDone = false;
    QTimer::singleShot(quick ? 1000 : 3000, [&] { idleDone = true; });
    const std::vector<double> idle = TimerLateness([&] { return idleDone; });
    std::vector<double> busy;
    const double batchSeconds = RunBatch(&owner, servers.First(count), count, image, [&] {
        // Sampled while every server of the batch is at work.
        busy = TimerLateness([&] {
            const auto* w = owner.findChild<TfmFleet*>();
            return !w || !w->Batch->Running() || w->Batch->Working() < count;
        });
    });
    if (batchSeconds < 0)
        ++failures;
    std::printf("  nothing running:            p50 %6.2f  p99 %6.2f  max %6.2f  (%zu samples)\n", Percentile(idle, 50),
        Percentile(idle, 99), Percentile(idle, 100), idle.size());
    std::printf("  %d operations running:      p50 %6.2f  p99 %6.2f  max %6.2f  (%zu samples)\n", count,
        Percentile(busy, 50), Percentile(busy, 99), Percentile(busy, 100), busy.size());
    std::printf("  p99 while %d operations run / 50 ms: %.2f\n", count, Percentile(busy, 99) / 50.0);
    MainWindowLinks = TMainWindowLinks {};
    return failures ? 1 : 0;
}
