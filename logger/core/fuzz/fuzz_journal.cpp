// Any bytes as the board's journal, line by line: the reader never crashes,
// never runs past its input, and takes only what it could have written; and
// a condition made from the bytes, written as a line, reads back the same.
#include "logger/core/journalLine.h"

#include <cstdlib>

namespace {

// The next field of the condition: bytes up to a 0xFF.
QByteArray Take(QByteArrayView& rest, qsizetype max)
{
    qsizetype n = rest.indexOf(char(0xFF));
    if (n < 0)
        n = rest.size();
    const QByteArray field = rest.first(n).first(std::min(n, max)).toByteArray();
    rest = rest.sliced(std::min(n + 1, rest.size()));
    return field;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = text.indexOf('\n', from);
        if (end < 0)
            end = text.size();
        if (const std::optional<TJournalEntry> e = ParseJournalLine(text.sliced(from, end - from))) {
            // What was read writes as the very same line.
            if (FormatJournalLine(e->event, e->condition) != text.sliced(from, end - from).toByteArray() + '\n')
                std::abort();
        }
        from = end + 1;
    }

    QByteArrayView rest = text;
    TCondition c;
    const uint8_t a = size > 0 ? data[0] : 0;
    c.sourceIp = QByteArray::number(a) + ".0.0." + QByteArray::number(size % 256);
    c.destinationIp = "10.0.1." + QByteArray::number(size % 251);
    c.active = a & 1;
    c.acknowledged = a & 2;
    c.repeats = a;
    c.sinceReceived = qint64(size) * 1000;
    c.sourceName = Take(rest, 40);
    c.sinceAlarm = Take(rest, 32);
    c.lastAlarm = Take(rest, 32);
    c.clearedAlarm = Take(rest, 32);
    c.acknowledgedBy = QString::fromLatin1(Take(rest, 32));
    const QByteArray line = FormatJournalLine(TConditionEvent::Acknowledged, c);
    if (line.size() > kMaxJournalLine + 1 || !line.endsWith('\n') || line.count('\n') != 1)
        std::abort();
    const std::optional<TJournalEntry> back = ParseJournalLine(QByteArrayView(line).chopped(1));
    if (!back || back->event != TConditionEvent::Acknowledged)
        std::abort();
    const TCondition& b = back->condition;
    if (b.sourceIp != c.sourceIp || b.destinationIp != c.destinationIp || b.sourceName != c.sourceName
        || b.sinceAlarm != c.sinceAlarm || b.lastAlarm != c.lastAlarm || b.clearedAlarm != c.clearedAlarm
        || b.acknowledgedBy != c.acknowledgedBy || b.active != c.active || b.acknowledged != c.acknowledged
        || b.repeats != c.repeats || b.sinceReceived != c.sinceReceived)
        std::abort();
    return 0;
}
