// Load and sort of a large day's log, and the memory it takes, beside tools
// that do the least of the same on the same file in the same run: load
// beside `wc -l` (each three times in turn, the middle times compared), each
// column's sort beside `sort` on that column's key (byte order, stable), the
// process's peak memory beside the file's size.
// Then a live table: as many alarms added one by one to a sorted table, its
// memory beside the log file they make.
//
//   bench_ak_viewer [--short]
#include "logger/core/alarmMessage.h"
#include "logger/core/eventTableModel.h"
#include "logger/core/logFormat.h"
#include "logger/core/sortGrid.h"
#include "logger/frmViewLog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <sys/resource.h>
#include <vector>

namespace {

long PeakRssMb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

long CurrentRssMb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> v = f.readAll().split(' ');
    return v.size() > 1 ? v[1].toLong() * 4096 / (1024 * 1024) : -1;
}

qint64 Timed(const std::function<void()>& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return t.elapsed();
}

// An external tool on the file in the C locale, output thrown away; -1 when
// it can't run.
qint64 Tool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return -1;
    return t.elapsed();
}

AlarmMessage RandomAlarm(QRandomGenerator& rng)
{
    AlarmMessage m;
    m.EventType = uint8_t(rng.bounded(4));
    m.Year = 2026;
    m.Month = uint8_t(1 + rng.bounded(12));
    m.Day = uint8_t(1 + rng.bounded(28));
    m.Hour = uint8_t(rng.bounded(24));
    m.Minute = uint8_t(rng.bounded(60));
    m.Second = uint8_t(rng.bounded(60));
    std::snprintf(m.SourceName, sizeof m.SourceName, "Server %u, hall %u", rng.bounded(500), rng.bounded(9));
    const uint8_t src[4] = { 10, 1, uint8_t(rng.bounded(256)), uint8_t(rng.bounded(256)) };
    std::memcpy(m.SourceIp, src, 4);
    std::memcpy(m.DestinationIp, src, 4);
    return m;
}

const char* const kColumnNames[kEventColumnCount]
    = { "\"#\"", "event type", "date/time", "source name", "source IP", "destination IP" };

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const bool shortRun = app.arguments().contains(QStringLiteral("--short"));
    const int lines = shortRun ? 20000 : 1000000;

    QTemporaryDir dir;
    const QString path = dir.filePath(LogFileName(QDate(2026, 1, 1)));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        QRandomGenerator rng(7);
        QByteArray chunk;
        for (int i = 0; i < lines; ++i) {
            auto rec = DecodeAlarm(EncodeAlarmMessage(RandomAlarm(rng)));
            rec->cells[0] = FormatRowNumber(i + 1);
            chunk += CommaText(rec->cells) + "\r\n";
            if (chunk.size() > (1 << 20)) {
                f.write(chunk);
                chunk.clear();
            }
        }
        f.write(chunk);
    }
    const double fileMb = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    std::printf("Log viewer: %d lines, %.1f MB%s\n", lines, fileMb, shortRun ? " (short run)" : "");
    const long rssBefore = CurrentRssMb();
    bool ok = true;

    // The model alone.
    {
        // Three loads and three runs of wc, taken in turn; the middle ones
        // compared, as the machine may be busy with something else.
        TEventTableModel model;
        int count = 0;
        std::vector<qint64> loads, wcs;
        for (int run = 0; run < 3; ++run) {
            loads.push_back(Timed([&] { count = LoadLogFile(path, model); }));
            wcs.push_back(Tool(QStringLiteral("wc"), { QStringLiteral("-l"), path }));
        }
        ok = ok && count == lines;
        const std::vector<qint64> loadsInOrder = loads;
        std::sort(loads.begin(), loads.end());
        std::sort(wcs.begin(), wcs.end());
        std::printf("  load: model %lld ms (%d events), wc -l %lld ms, ratio %.2f (aim: at least 0.1)   (middle of "
                    "three; loads %lld, %lld, %lld ms; wc -l %lld to %lld ms)\n",
            (long long)loads[1], count, (long long)wcs[1], double(wcs[1]) / double(std::max<qint64>(loads[1], 1)),
            (long long)loadsInOrder[0], (long long)loadsInOrder[1], (long long)loadsInOrder[2], (long long)wcs[0],
            (long long)wcs[2]);
        // Each column ascending from the order the column before left, then
        // descending; the slower of the two beside `sort` on the same key.
        for (int c = 0; c < kEventColumnCount; ++c) {
            const qint64 asc = Timed([&] { SortGrid(model, c, true); });
            const qint64 desc = Timed([&] { SortGrid(model, c, false); });
            const QString key = QStringLiteral("-k%1,%1%2").arg(c + 1).arg(c == 0 ? QStringLiteral("n") : QString());
            const qint64 tool
                = Tool(QStringLiteral("sort"), { QStringLiteral("-s"), QStringLiteral("-t,"), key, path });
            std::printf("  sort column %d %-18s asc %5lld ms, desc %5lld ms; sort -s -t, %s %5lld ms; ratio %.2f "
                        "(aim: at least 2)\n",
                c, qPrintable(QStringLiteral("(%1):").arg(QLatin1String(kColumnNames[c]))), (long long)asc,
                (long long)desc, qPrintable(key), (long long)tool,
                double(tool) / double(std::max<qint64>(std::max(asc, desc), 1)));
        }
        std::printf("  memory held by the model: about %ld MB\n", CurrentRssMb() - rssBefore);
    }

    // The viewer window, as the operator opens it.
    {
        TfmViewLog* viewer = nullptr;
        const qint64 open = Timed([&] {
            viewer = new TfmViewLog(QDate(2026, 1, 1), path);
            viewer->show();
            QCoreApplication::processEvents();
        });
        std::printf("  viewer: open %lld ms (%s); sort in the window by date/time %lld ms, by \"#\" %lld ms\n",
            (long long)open, qPrintable(viewer->lbRecords->text()), (long long)Timed([&] {
                SortGrid(*viewer->EventModel(), 2, false);
                QCoreApplication::processEvents();
            }),
            (long long)Timed([&] {
                SortGrid(*viewer->EventModel(), 0, true);
                QCoreApplication::processEvents();
            }));
        delete viewer;
    }
    const long peak = PeakRssMb();
    std::printf("  peak memory of the process: %ld MB, file %.1f MB, ratio %.2f (aim: at least 0.5)\n", peak, fileMb,
        fileMb / double(std::max(peak, 1L)));

    // A live table, sorted by source name, taking the same number of alarms
    // one by one; beside it the log they would write.
    {
        malloc_trim(0); // what the viewer gave back is not counted for the table
        const long before = CurrentRssMb();
        TEventTableModel live;
        SortGrid(live, 3, true);
        QRandomGenerator rng(11);
        qint64 logBytes = 0;
        const qint64 add = Timed([&] {
            for (int i = 0; i < lines; ++i) {
                const auto rec = DecodeAlarm(EncodeAlarmMessage(RandomAlarm(rng)));
                const int row = live.AddAlarm(*rec);
                logBytes += CommaText(live.Record(row).cells).size() + 2;
            }
        });
        const long held = CurrentRssMb() - before;
        const double logMb = double(logBytes) / (1024.0 * 1024.0);
        ok = ok && live.rowCount() == lines && live.IsSortedBy(3, true);
        std::printf("  live table: %d alarms added in %lld ms, %ld MB held, their log %.1f MB, ratio %.2f (aim: at "
                    "least 0.5)\n",
            live.rowCount(), (long long)add, held, logMb, logMb / double(std::max(held, 1L)));
    }
    return ok ? 0 : 1;
}
