/*
 * Keeps one TFleetRow per server of a batch in a vector and shows it as a five-column Qt table.
 * The same rows also become a text summary and a CSV report. SetRows replaces the whole vector
 * inside a model reset, while Update overwrites one row and signals that only that row's cells
 * changed, so views refresh without losing their place. data works out every cell from the row
 * each time it is asked: the state text, the percent from sent and total, the seconds once
 * started, and colours for the failed and back-online states. Csv and Totals read the same vector,
 * so they show whatever the last SetRows and Update calls left.
 */
#include "admin/fleet/fleetRowModel.h"

#include <QColor>
#include <QLocale>

namespace {

// A CSV field (RFC 4180): quoted when it holds a separator, quote or line end.
QString CsvField(const QString& text)
{
    // A comma, double quote, CR or LF forces quoting; without any of them the text goes out
    // unchanged, so an empty string stays empty.
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the text is wrapped: a,"b becomes "a,""b"".
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The result column only ever holds three words: BackOnline is ok, Cancelled is cancelled, and
// every other state, including one still under way, is failed.
QString ResultWord(const TFleetRow& row)
{
    if (row.state == TFleetState::Cancelled)
        return QStringLiteral("cancelled");
    return row.state == TFleetState::BackOnline ? QStringLiteral("ok") : QStringLiteral("failed");
}

} // namespace

QString TFleetRow::StateText() const
{
    switch (state) {
    case TFleetState::Waiting:
        return QStringLiteral("waiting");
    case TFleetState::Password:
        return QStringLiteral("password");
    case TFleetState::Record:
        // Record and Committing show the record number, counted from 1, and the record count:
        // record 2 and records 4 give "record 2 of 4".
        return QStringLiteral("record %1 of %2").arg(record).arg(records);
    case TFleetState::Committing:
        return QStringLiteral("committing record %1 of %2").arg(record).arg(records);
    case TFleetState::Restarting:
        return QStringLiteral("restarting");
    case TFleetState::BackOnline:
        // For BackOnline the detail is shown as it is, with no prefix.
        return detail;
    case TFleetState::Failed:
        return QStringLiteral("failed: ") + detail;
    case TFleetState::Cancelled:
        return QStringLiteral("cancelled");
    }
    // Reached only for a value outside the enumerators; it gives an empty string.
    return {};
}

int TFleetRow::Percent() const
{
    // A total of zero means no byte progress applies (restart, reset) and also keeps the division
    // below from dividing by zero; -1 tells callers to show no bar.
    if (total == 0)
        return -1;
    // The division truncates: 599 of 1200 bytes gives 49.
    return int(sent * 100 / total);
}

TFleetRowModel::TFleetRowModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void TFleetRowModel::SetRows(std::vector<TFleetRow> rows)
{
    // The reset brackets the swap so attached views drop their indexes into the old vector before
    // its rows change.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void TFleetRowModel::Update(int index, const TFleetRow& row)
{
    // An index out of range is ignored without a word, whereas Row uses at() and throws.
    if (index < 0 || size_t(index) >= m_rows.size())
        return;
    m_rows[size_t(index)] = row;
    // Signals the cells from colNumber to the last column of this one row, so a view repaints only
    // that row.
    emit dataChanged(this->index(index, 0), this->index(index, colCount - 1));
}

int TFleetRowModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TFleetRowModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : colCount;
}

QVariant TFleetRowModel::data(const QModelIndex& index, int role) const
{
    // Guards against an index that outlived a reset and now points past the end of the vector.
    if (!index.isValid() || size_t(index.row()) >= m_rows.size())
        return {};
    const TFleetRow& row = m_rows[size_t(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case colNumber:
            // The number column is the row's position counted from 1; it is not stored in the row.
            return index.row() + 1;
        case colServer:
            return row.server;
        case colState:
            return row.StateText();
        case colProgress:
            // No text when there is no progress; otherwise, for example, "49 %".
            return row.Percent() < 0 ? QString() : QStringLiteral("%1 %").arg(row.Percent());
        case colSeconds:
            // QLocale::c() keeps the decimal point the same whatever the user's locale, with one
            // decimal: 12.34 becomes "12.3". The cell stays empty until the server has started.
            return row.started ? QLocale::c().toString(row.seconds, 'f', 1) : QString();
        }
    }
    // The bar's value for a delegate that draws one.
    if (role == Qt::UserRole && index.column() == colProgress)
        return row.Percent();
    // Only the State column is coloured, and only for Failed and BackOnline; every other state
    // keeps the view's default colour.
    if (role == Qt::ForegroundRole && index.column() == colState) {
        if (row.state == TFleetState::Failed)
            return QColor(Qt::red);
        if (row.state == TFleetState::BackOnline)
            return QColor(Qt::darkGreen);
    }
    return {};
}

QVariant TFleetRowModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and other roles get no value, which leaves them to the view's defaults.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case colNumber:
        return QStringLiteral("#");
    case colServer:
        return QStringLiteral("I/O Server");
    case colState:
        return QStringLiteral("State");
    case colProgress:
        return QStringLiteral("Progress");
    case colSeconds:
        return QStringLiteral("Seconds");
    }
    return {};
}

QString TFleetRowModel::Csv(const QString& operation) const
{
    // Every line ends in CRLF, and the header is written even when there are no rows.
    QString out = QStringLiteral("server,operation,result,detail,seconds\r\n");
    for (const TFleetRow& row : m_rows) {
        // Finished rows give their own detail, without the "failed: " prefix, because the result
        // column already says failed; other rows fall back to the state text, such as "record 2 of
        // 4" or "cancelled".
        const QString detail
            = row.state == TFleetState::Failed || row.state == TFleetState::BackOnline ? row.detail : row.StateText();
        // The result word and the seconds never hold a separator, so only the server, the
        // operation and the detail go through CsvField.
        out += QStringList { CsvField(row.server), CsvField(operation), ResultWord(row), CsvField(detail),
            QLocale::c().toString(row.seconds, 'f', 1) }
                   .join(QLatin1Char(','))
            + QStringLiteral("\r\n");
    }
    return out;
}

QString TFleetRowModel::Totals() const
{
    // Each row lands in exactly one count: an unfinished row by whether it started, a finished row
    // by its final state, and a finished row that is neither BackOnline nor Cancelled counts as
    // failed.
    int ok = 0, failed = 0, cancelled = 0, working = 0, waiting = 0;
    for (const TFleetRow& row : m_rows) {
        if (!row.done)
            ++(row.started ? working : waiting);
        else if (row.state == TFleetState::BackOnline)
            ++ok;
        else if (row.state == TFleetState::Cancelled)
            ++cancelled;
        else
            ++failed;
    }
    QStringList parts;
    // The done count is always shown, even at zero; the other kinds appear only when they are
    // above zero, as in "0 done, 4 cancelled".
    parts << QStringLiteral("%1 done").arg(ok);
    if (failed)
        parts << QStringLiteral("%1 failed").arg(failed);
    if (cancelled)
        parts << QStringLiteral("%1 cancelled").arg(cancelled);
    if (working)
        parts << QStringLiteral("%1 at work").arg(working);
    if (waiting)
        parts << QStringLiteral("%1 waiting").arg(waiting);
    return parts.join(QStringLiteral(", "));
}
