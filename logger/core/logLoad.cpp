#include "logger/core/eventTableModel.h"
#include "logger/core/eventTypes.h"
#include "logger/core/logFileAccess.h"
#include "logger/core/logFormat.h"

#include <QFile>
#include <QFileInfo>
#include <unistd.h>

int LoadLogFile(const QString& path, TEventTableModel& table, QString* error)
{
    table.Clear();
    QFile file(path);
    if (!file.exists())
        return 0;
    // The name may be another operator's link: never followed.
    const int fd = OpenLogForReading(path);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("Cannot open file \"%1\". %2").arg(path, LogFileLastReasonText());
        return -1;
    }
    QByteArray text;
    const bool read = ReadLogText(fd, text);
    ::close(fd);
    if (!read) {
        if (error)
            *error = QStringLiteral("Cannot read file \"%1\". %2").arg(path, LogFileLastReasonText());
        return -1;
    }

    std::vector<TEventTableModel::TRow> rows;
    QByteArray pool;
    pool.reserve(text.size());
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    int count = 0;
    SplitLines(text, [&](QByteArrayView line) {
        TEventTableModel::TRow row;
        const qsizetype mark = pool.size();
        spans.clear();
        if (SplitCommaText(line, pool, spans) != kEventColumnCount) {
            pool.truncate(mark);
            rows.push_back(row);
            return;
        }
        // Field 0 is the number the alarm had when it arrived; rows are
        // numbered by line position instead. Its bytes go.
        row.tag = EventTypeCode(QString::fromLatin1(pool.constData() + spans[1].first, spans[1].second));
        pool.remove(mark, spans[1].first - mark);
        row.offset = mark;
        for (int c = 1; c < kEventColumnCount; ++c)
            row.length[c - 1] = int(spans[size_t(c)].second);
        if (row.tag < 2) {
            pool.truncate(pool.size() - row.length[4]);
            pool += "--";
            row.length[4] = 2;
        }
        row.number = int(rows.size()) + 1;
        rows.push_back(row);
        ++count;
    });
    table.ResetRows(std::move(rows), std::move(pool));
    return count;
}
