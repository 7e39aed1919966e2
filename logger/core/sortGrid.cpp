#include "logger/core/sortGrid.h"

#include "logger/core/eventTableModel.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <vector>

bool Sorting = false;

namespace {

// The Sorting flag, reset on every way out.
class TSortScope {
public:
    TSortScope() { Sorting = true; }
    ~TSortScope() { Sorting = false; }
    TSortScope(const TSortScope&) = delete;
    TSortScope& operator=(const TSortScope&) = delete;

private:
    TBusyCursor m_cursor;
};

bool IsBlank(char c)
{
    return uint8_t(c) <= 32;
}

// Decimal integer with optional sign, within 32 bits.
bool ParseInteger(QByteArrayView text, int& value)
{
    if (text.isEmpty())
        return false;
    qsizetype i = 0;
    const bool negative = text[0] == '-';
    if (text[0] == '-' || text[0] == '+')
        ++i;
    if (i == text.size())
        return false;
    qint64 v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
        if (v > qint64(INT_MAX) + 1)
            return false;
    }
    v = negative ? -v : v;
    if (v > INT_MAX || v < INT_MIN)
        return false;
    value = int(v);
    return true;
}

// A sort compares keys of 24 bytes in a flat array: 19 bytes of the key
// text, zero-padded, and a byte for the text's length, as big-endian numbers
// turned over for a descending sort; then the row's place before the sort,
// so that rows with equal keys keep their order. 19 bytes hold a whole
// date, address or event type: only rows that tie in them and whose text
// goes on are visited again, for their next 19 bytes.
struct TKey {
    uint64_t a, b, c; // key bytes 0-7, 8-15, 16-18, the length, the row

    bool operator<(const TKey& o) const { return a != o.a ? a < o.a : b != o.b ? b < o.b : c < o.c; }
    bool SameBytes(const TKey& o) const { return a == o.a && b == o.b && (c >> 40) == (o.c >> 40); }
    uint32_t Row() const { return uint32_t(c); }
};
constexpr size_t kKeyBytes = 19;
// The length byte: the text's length less the depth of the key's bytes,
// plus this, within 0..255. Among equal bytes the shorter text comes first
// (it ran out where the other holds zero bytes).
constexpr int kLengthBias = 64;

// Key bytes [depth, depth + 19) of text, zero-padded, and its length.
TKey MakeKey(std::string_view text, size_t depth, uint32_t row, bool ascending)
{
    const size_t left = text.size() > depth ? text.size() - depth : 0;
    uchar bytes[kKeyBytes + 1] = {};
    if (left)
        std::memcpy(bytes, text.data() + depth, std::min(left, kKeyBytes));
    bytes[kKeyBytes] = uchar(std::clamp<qint64>(qint64(text.size()) - qint64(depth) + kLengthBias, 0, UINT8_MAX));
    TKey k { qFromBigEndian<quint64>(bytes), qFromBigEndian<quint64>(bytes + 8),
        uint64_t(qFromBigEndian<quint32>(bytes + 16)) << 32 };
    if (!ascending) {
        k.a = ~k.a;
        k.b = ~k.b;
        k.c = ~k.c & ~uint64_t(UINT32_MAX);
    }
    k.c |= row;
    return k;
}

// Whether the key's text goes on after its bytes.
bool GoesOn(const TKey& k, bool ascending)
{
    const auto length = uint8_t(k.c >> 32);
    return (ascending ? length : uint8_t(~length)) > kKeyBytes + kLengthBias;
}

// The nine-digit SortKey text of a "#" number (ten digits from a billion on).
size_t NumberKeyText(uint32_t number, char (&text)[kKeyBytes])
{
    char digits[kKeyBytes];
    size_t n = 0;
    do {
        digits[n++] = char('0' + number % 10);
        number /= 10;
    } while (number);
    size_t at = 0;
    for (size_t pad = n; pad < 9; ++pad)
        text[at++] = '0';
    while (n)
        text[at++] = digits[--n];
    return at;
}

constexpr uint32_t kNineDigits = 1000000000;

// The rows' order by a text column: keys sorted by their first 19 bytes,
// then every run of equal bytes where a text goes on by the next 19, and so
// on.
std::vector<TKey> SortedText(const TEventStore& store, int column, bool ascending)
{
    std::vector<TKey> keys(store.Size());
    uint32_t i = 0;
    // After a sort by another column the texts lie at random in the pool:
    // ask for them a little early.
    store.Rows().ForEach(
        [&](const TEventStore::TRow& r) {
            keys[i] = MakeKey(store.Cell(r, column), 0, i, ascending);
            ++i;
        },
        16, [&](const TEventStore::TRow& r) { __builtin_prefetch(store.Cell(r, column).data()); });
    std::sort(keys.begin(), keys.end());

    auto text = [&](const TKey& k) { return store.Cell(store.Row(k.Row()), column); };
    struct TRun {
        size_t from, to, depth; // keys[from, to) share their bytes before depth
    };
    std::vector<TRun> runs;
    auto findRuns = [&](size_t from, size_t to, size_t depth) {
        for (size_t a = from; a < to;) {
            size_t b = a + 1;
            while (b < to && keys[b].SameBytes(keys[a]))
                ++b;
            if (b - a > 1)
                runs.push_back({ a, b, depth });
            a = b;
        }
    };
    findRuns(0, keys.size(), kKeyBytes);
    while (!runs.empty()) {
        const TRun run = runs.back();
        runs.pop_back();
        bool goesOn = false;
        for (size_t k = run.from; k < run.to && !goesOn; ++k)
            goesOn = GoesOn(keys[k], ascending);
        if (!goesOn)
            continue;
        for (size_t k = run.from; k < run.to; ++k)
            keys[k] = MakeKey(text(keys[k]), run.depth, keys[k].Row(), ascending);
        std::sort(keys.begin() + std::ptrdiff_t(run.from), keys.begin() + std::ptrdiff_t(run.to));
        findRuns(run.from, run.to, run.depth + kKeyBytes);
    }
    return keys;
}

std::vector<TKey> SortedNumbers(const TEventStore& store, bool ascending)
{
    std::vector<TKey> keys(store.Size());
    uint32_t i = 0;
    bool large = false;
    store.Rows().ForEach([&](const TEventStore::TRow& r) {
        keys[i] = { ascending ? r.number : ~uint64_t(r.number), 0, i };
        large = large || r.number >= kNineDigits;
        ++i;
    });
    if (large) {
        // Ten digits compare as text with nine: the key texts decide.
        i = 0;
        store.Rows().ForEach([&](const TEventStore::TRow& r) {
            char text[kKeyBytes];
            keys[i] = MakeKey(std::string_view(text, NumberKeyText(r.number, text)), 0, i, ascending);
            ++i;
        });
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

bool NumberKeyLess(uint32_t a, uint32_t b)
{
    if (a < kNineDigits && b < kNineDigits)
        return a < b;
    char ta[kKeyBytes], tb[kKeyBytes];
    return std::string_view(ta, NumberKeyText(a, ta)) < std::string_view(tb, NumberKeyText(b, tb));
}

QByteArray SortKey(QByteArrayView text, TSortKind kind)
{
    if (kind == TSortKind::Text)
        return text.toByteArray();
    qsizetype from = 0, to = text.size();
    while (from < to && IsBlank(text[from]))
        ++from;
    while (to > from && IsBlank(text[to - 1]))
        --to;
    int value = 0;
    if (!ParseInteger(text.sliced(from, to - from), value))
        value = 0;
    QByteArray digits = QByteArray::number(value < 0 ? -qint64(value) : qint64(value));
    if (digits.size() < 9)
        digits.prepend(QByteArray(9 - digits.size(), '0'));
    return value < 0 ? '-' + digits : digits;
}

void SortGrid(TEventTableModel& table, int column, bool ascending)
{
    if (Sorting || column < 0 || column >= table.columnCount())
        return;
    if (table.IsSortedBy(column, ascending))
        return;
    TSortScope scope;
    std::vector<uint32_t> order;
    {
        const std::vector<TKey> keys
            = column == 0 ? SortedNumbers(table.Store(), ascending) : SortedText(table.Store(), column, ascending);
        order.reserve(keys.size());
        for (const TKey& k : keys)
            order.push_back(k.Row());
    }
    table.ApplyOrder(order, column, ascending);
}
