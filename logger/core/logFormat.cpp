/*
 * Builds a day's log file name and path, and converts between one line of comma text and its
 * fields. CommaText writes the form that SplitCommaText reads back: fields joined by commas, and
 * quoted when a byte would otherwise end the field. SplitLines cuts a buffer into lines that can
 * each go to SplitCommaText, and both stop at a zero byte.
 */
#include "logger/core/logFormat.h"

#include <QFile>

namespace {

// Codes 1 to 32, CR and LF included. Zero is not blank.
bool IsBlank(char c)
{
    return c != 0 && uint8_t(c) <= 32;
}

// A byte up to 32 or a comma would end an unquoted field early, and a quote has to be doubled
// inside quotes. An empty field is written bare.
bool NeedsQuotes(const QByteArray& field)
{
    for (char c : field) {
        if (uint8_t(c) <= 32 || c == '"' || c == ',')
            return true;
    }
    return false;
}

} // namespace

// Two-digit year, month and day, each padded with zeros, so month 3 becomes 03.
QString LogFileName(const QDate& date)
{
    return QStringLiteral("akEvent_%1%2%3.log")
        .arg(date.year() % 100, 2, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString LogFilePath(const QString& logPath, const QDate& date)
{
    return logPath + QLatin1Char('/') + LogFileName(date);
}

QByteArray CommaText(const std::array<QByteArray, kEventColumnCount>& fields)
{
    QByteArray line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            line += ',';
        const QByteArray& f = fields[i];
        if (!NeedsQuotes(f)) {
            line += f;
            continue;
        }
        // Each quote inside is doubled: a"b is written as "a""b".
        line += '"';
        for (char c : f) {
            if (c == '"')
                line += '"';
            line += c;
        }
        line += '"';
    }
    return line;
}

void SplitLines(QByteArrayView text, const std::function<void(QByteArrayView)>& onLine)
{
    const qsizetype zero = text.indexOf('\0');
    if (zero >= 0)
        text = text.first(zero);
    const char* p = text.data();
    const char* end = p + text.size();
    // Each line is passed without its line end. "a\r\n\r\nb" gives a, an empty line and b, while
    // "a\n" gives only a, because no line starts after the last line end.
    while (p < end) {
        const char* start = p;
        while (p < end && *p != '\r' && *p != '\n')
            ++p;
        onLine(QByteArrayView(start, p - start));
        if (p < end && *p == '\r') {
            ++p;
            if (p < end && *p == '\n')
                ++p;
        } else if (p < end) {
            ++p; // lone LF
        }
    }
}

int SplitCommaText(QByteArrayView line, QByteArray& out, std::vector<std::pair<qsizetype, qsizetype>>& spans)
{
    const char* p = line.data();
    const char* end = p + line.size();
    const qsizetype zero = line.indexOf('\0');
    if (zero >= 0)
        end = p + zero;
    int count = 0;
    while (p < end && IsBlank(*p))
        ++p;
    while (p < end) {
        // Offsets count from the start of out, so fields appended by earlier calls keep their
        // spans.
        const qsizetype start = out.size();
        if (*p == '"') {
            ++p;
            while (p < end) {
                if (*p == '"') {
                    if (p + 1 < end && p[1] == '"') {
                        out += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                out += *p++;
            }
        } else {
            // An unquoted field stops at a blank or a comma, so "a b" reads as two fields.
            const char* from = p;
            while (p < end && uint8_t(*p) > 32 && *p != ',')
                ++p;
            out.append(from, p - from);
        }
        spans.emplace_back(start, out.size() - start);
        ++count;
        while (p < end && IsBlank(*p))
            ++p;
        if (p < end && *p == ',') {
            // A comma that is the last byte gives an empty last field, so "a," has two fields.
            // ",a" also has two, the first one empty, because an unquoted read stops at once on
            // the comma.
            if (p + 1 == end) {
                spans.emplace_back(out.size(), 0);
                ++count;
            }
            ++p;
            while (p < end && IsBlank(*p))
                ++p;
        }
    }
    return count;
}

std::vector<QByteArray> SplitCommaText(QByteArrayView line)
{
    QByteArray bytes;
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    SplitCommaText(line, bytes, spans);
    std::vector<QByteArray> fields;
    fields.reserve(spans.size());
    for (const auto& [start, length] : spans)
        fields.push_back(bytes.mid(start, length));
    return fields;
}
