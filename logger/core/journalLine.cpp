/*
 * Writes and reads one journal line per condition change. FormatJournalLine fills a buffer sized
 * up front: fifteen tab-separated fields, then a CRC-32 of everything before it as eight hex
 * digits. ParseJournalLine checks the length and the check sum first, then splits exactly sixteen
 * fields. It accepts each field only in the one spelling the writer produces, so any line it takes
 * formats back to the same bytes.
 */
#include "logger/core/journalLine.h"

#include "logger/core/alarmMessage.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>

namespace {

constexpr QByteArrayView kTag = "AKB1";
constexpr int kFieldCount = 16;
constexpr char kSeparator = '\t';
// Longest texts a line may carry (before percent-encoding).
constexpr qsizetype kMaxTimeText = 32;
constexpr qsizetype kMaxUserName = 64;
// Year 9999: a reception time beyond it is junk.
constexpr qint64 kMaxMsecs = 253402300799999;

// Kept as they are: printable, not the separator, not '%' (readable in an
// editor, never splitting a line); everything else is %XX.
bool KeptAsIs(uint8_t c)
{
    // Only bytes 33..126 other than '%' stay as they are. Space, tab, control bytes and every byte
    // of 127 and above become %XX, so a text can never hold the separator or a line end.
    return c > 32 && c < 127 && c != '%';
}

// The position in each table is the value: an event is written by its index and read back as the
// index where its name is found, so the order must follow TConditionEvent.
const std::array<QByteArrayView, 5> kEventNames = { "state", "open", "repeat", "clear", "ack" };
const std::array<QByteArrayView, 4> kStateNames = { "active", "acked", "cleared", "closed" };

// Appends to a buffer sized beforehand. Written once per change, in a
// storm thousands a second: by hand rather than through
// QByteArray::toPercentEncoding and its allocations.
struct TLineWriter {
    char* p;

    void Add(QByteArrayView bytes)
    {
        std::memcpy(p, bytes.data(), size_t(bytes.size()));
        p += bytes.size();
    }
    void Separator() { *p++ = kSeparator; }
    void Text(QByteArrayView bytes)
    {
        static const char kHex[] = "0123456789ABCDEF";
        // Each byte becomes one or three characters; for example, "é" in UTF-8 (C3 A9) becomes
        // "%C3%A9". That is why the callers reserve three bytes per text byte.
        for (const char ch : bytes) {
            const auto c = uint8_t(ch);
            if (KeptAsIs(c)) {
                *p++ = ch;
            } else {
                *p++ = '%';
                *p++ = kHex[c >> 4];
                *p++ = kHex[c & 15];
            }
        }
    }
    void Number(qint64 value) { p = std::to_chars(p, p + 20, value).ptr; }
};

void AddText(QByteArray& line, QByteArrayView bytes)
{
    const qsizetype at = line.size();
    // This reserves the worst case of three characters per byte, then cuts the line back to what
    // was really written.
    line.resize(at + 3 * bytes.size());
    TLineWriter w { line.data() + at };
    w.Text(bytes);
    line.truncate(w.p - line.constData());
}

QByteArrayView StateName(const TCondition& c)
{
    // A closed condition is written as "closed" whatever its State() is.
    return c.Closed() ? kStateNames[3] : kStateNames[size_t(c.State())];
}

// CRC-32 of IEEE 802.3 (zlib's crc32): it finds a torn or edited line, and
// with a table it costs little per line (Qt's CRC-16 took a fifth of the
// board's time in a storm).
constexpr std::array<quint32, 256> kCrcTable = [] {
    std::array<quint32, 256> table {};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();

quint32 Crc32(QByteArrayView bytes)
{
    // The register starts with all bits set and is inverted at the end, as zlib's crc32 does.
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes)
        crc = kCrcTable[(crc ^ uint8_t(c)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

constexpr int kCheckLength = 8;

// Into out, kCheckLength lowercase hex digits.
void WriteCheck(QByteArrayView body, char* out)
{
    static const char kHex[] = "0123456789abcdef";
    const quint32 sum = Crc32(body);
    // The most significant nibble comes first: a sum of 0x1A2B3C4D gives "1a2b3c4d".
    for (int i = 0; i < kCheckLength; ++i)
        out[i] = kHex[(sum >> (4 * (kCheckLength - 1 - i))) & 15];
}

QByteArray CheckText(QByteArrayView body)
{
    QByteArray text(kCheckLength, Qt::Uninitialized);
    WriteCheck(body, text.data());
    return text;
}

bool ReadNumber(QByteArrayView field, qint64 max, qint64* out)
{
    // Decimal as written: no sign, no leading zero.
    if (field.isEmpty() || field.size() > 19 || (field.size() > 1 && field[0] == '0'))
        return false;
    for (char c : field)
        if (c < '0' || c > '9')
            return false;
    bool ok = false;
    // Nineteen digits can still exceed the qint64 range, and ok catches that; "0" passes, while
    // "007" and "+5" are refused above.
    const qint64 v = field.toLongLong(&ok);
    if (!ok || v > max)
        return false;
    *out = v;
    return true;
}

bool ReadText(QByteArrayView field, qsizetype max, QByteArray* out)
{
    // Encoded, a byte takes three characters at most.
    if (field.size() > 3 * max)
        return false;
    *out = QByteArray::fromPercentEncoding(field.toByteArray());
    if (out->size() > max)
        return false;
    // Only what AddText writes: one spelling per text.
    QByteArray again;
    AddText(again, *out);
    // Re-encoding must give the field back exactly. "%41" decodes to "A", which encodes as "A",
    // and lowercase "%2f" differs from "%2F", so both are refused.
    return again == field;
}

// Four decimal numbers 0..255 with points and no leading zeros, as the
// decoder writes them.
bool IsAddress(QByteArrayView text)
{
    int parts = 0;
    qsizetype i = 0;
    while (i <= text.size()) {
        qsizetype j = i;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        const qsizetype digits = j - i;
        if (digits < 1 || digits > 3 || (digits > 1 && text[i] == '0') || text.sliced(i, digits).toInt() > 255)
            return false;
        ++parts;
        if (j == text.size())
            break;
        if (text[j] != '.' || parts == 4)
            return false;
        i = j + 1;
    }
    return parts == 4;
}

} // namespace

QByteArray FormatJournalLine(TConditionEvent event, const TCondition& c)
{
    // The byte limit matches the one ParseJournalLine applies to this field.
    const QByteArray user = c.acknowledgedBy.toUtf8().left(kMaxUserName);
    // The fixed room covers everything that is not encoded text; the addresses are copied raw, and
    // each text gets three bytes per byte. The line is truncated to its real length at the end.
    constexpr qsizetype kFixed = 170; // tag, names, addresses, numbers, separators, check
    QByteArray line(kFixed + c.sourceIp.size() + c.destinationIp.size()
            + 3
                * (c.sourceName.size() + c.sinceAlarm.size() + c.lastAlarm.size() + c.clearedAlarm.size()
                    + user.size()),
        Qt::Uninitialized);
    TLineWriter w { line.data() };
    w.Add(kTag);
    w.Separator();
    w.Add(kEventNames[size_t(event)]);
    w.Separator();
    w.Add(StateName(c));
    w.Separator();
    w.Add(c.sourceIp);
    w.Separator();
    w.Add(c.destinationIp);
    w.Separator();
    w.Text(c.sourceName);
    w.Separator();
    w.Text(c.sinceAlarm);
    w.Separator();
    w.Number(c.sinceReceived);
    w.Separator();
    w.Number(c.repeats);
    w.Separator();
    w.Text(c.lastAlarm);
    w.Separator();
    w.Number(c.lastReceived);
    w.Separator();
    w.Text(c.clearedAlarm);
    w.Separator();
    w.Number(c.clearedReceived);
    w.Separator();
    w.Text(user);
    w.Separator();
    w.Number(c.acknowledgedAt);
    w.Separator();
    // The check covers every byte up to and including the last tab, and is written directly after
    // it.
    WriteCheck(QByteArrayView(line.constData(), w.p - line.constData()), w.p);
    w.p += kCheckLength;
    *w.p++ = '\n';
    line.truncate(w.p - line.constData());
    return line;
}

std::optional<TJournalEntry> ParseJournalLine(QByteArrayView line)
{
    if (line.size() > kMaxJournalLine || line.size() < 5)
        return std::nullopt;
    const qsizetype lastTab = line.lastIndexOf(kSeparator);
    // Hex digits hold no tab, so the last tab must be the one before the check. A torn or edited
    // line fails here before any field is read.
    if (lastTab < 0 || line.sliced(lastTab + 1) != CheckText(line.first(lastTab + 1)))
        return std::nullopt;
    std::array<QByteArrayView, kFieldCount> f;
    qsizetype from = 0;
    for (int i = 0; i < kFieldCount; ++i) {
        const qsizetype tab = line.indexOf(kSeparator, from);
        // Exactly fifteen tabs: each of the first fifteen fields must end at one, and the
        // sixteenth must not find one.
        if ((tab < 0) != (i == kFieldCount - 1))
            return std::nullopt;
        f[size_t(i)] = line.sliced(from, (tab < 0 ? line.size() : tab) - from);
        from = tab + 1;
    }
    if (f[0] != kTag)
        return std::nullopt;

    TJournalEntry e;
    const auto event = std::find(kEventNames.begin(), kEventNames.end(), f[1]);
    const auto state = std::find(kStateNames.begin(), kStateNames.end(), f[2]);
    if (event == kEventNames.end() || state == kStateNames.end())
        return std::nullopt;
    e.event = TConditionEvent(event - kEventNames.begin());
    const size_t s = size_t(state - kStateNames.begin());
    TCondition& c = e.condition;
    // "active" and "acked" are active; "acked" and "closed" are acknowledged; "cleared" is
    // neither.
    c.active = s <= 1;
    c.acknowledged = s == 1 || s == 3;
    if (!IsAddress(f[3]) || !IsAddress(f[4]))
        return std::nullopt;
    c.sourceIp = f[3].toByteArray();
    c.destinationIp = f[4].toByteArray();
    qint64 repeats = 0;
    QByteArray user;
    // The limits repeat what the writer can produce. Repeats up to INT_MAX make the cast below
    // lossless, and the user name must also be valid UTF-8.
    if (!ReadText(f[5], kSourceNameSize, &c.sourceName) || !ReadText(f[6], kMaxTimeText, &c.sinceAlarm)
        || !ReadNumber(f[7], kMaxMsecs, &c.sinceReceived) || !ReadNumber(f[8], INT_MAX, &repeats)
        || !ReadText(f[9], kMaxTimeText, &c.lastAlarm) || !ReadNumber(f[10], kMaxMsecs, &c.lastReceived)
        || !ReadText(f[11], kMaxTimeText, &c.clearedAlarm) || !ReadNumber(f[12], kMaxMsecs, &c.clearedReceived)
        || !ReadText(f[13], kMaxUserName, &user) || !user.isValidUtf8()
        || !ReadNumber(f[14], kMaxMsecs, &c.acknowledgedAt))
        return std::nullopt;
    c.repeats = int(repeats);
    c.acknowledgedBy = QString::fromUtf8(user);
    return e;
}
