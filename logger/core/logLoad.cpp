#include "logger/core/eventTableModel.h"
#include "logger/core/logFileAccess.h"
#include "logger/core/logFormat.h"
#include "logger/core/logReader.h"

#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large enough that reading costs no more than `wc -l` does, small enough
// that a piece is still in the cache when its lines are split.
constexpr qsizetype kReadPiece = qsizetype(1) << 20;

class TFd {
public:
    explicit TFd(int fd)
        : m_fd(fd)
    {
    }
    ~TFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

int LoadLogFile(const QString& path, TEventTableModel& table, QString* error)
{
    table.Clear();
    if (!QFile::exists(path))
        return 0;
    auto fail = [&](const char* what) {
        if (error)
            *error = QStringLiteral("%1 \"%2\". %3").arg(QLatin1String(what), path, LogFileLastReasonText());
        return -1;
    };
    // The name may be another operator's link: never followed.
    const TFd fd(OpenLogForReading(path));
    if (fd.Get() < 0)
        return fail("Cannot open file");
    struct stat st { };
    const qint64 size = ::fstat(fd.Get(), &st) == 0 ? qint64(st.st_size) : 0;

    TEventStore rows;
    // Room for the file's bytes and a piece to see its end in.
    TLogReader reader(rows, qsizetype(size) + kReadPiece);
    qint64 read = 0;
    while (!reader.Ended()) {
        const qsizetype n = ReadLogPiece(fd.Get(), reader.Room(kReadPiece), kReadPiece, read);
        if (n < 0)
            return fail("Cannot read file");
        if (n == 0)
            break;
        reader.Took(n);
    }
    reader.Finish();
    table.ResetRows(std::move(rows), reader.Count());
    return int(reader.Count());
}
