#include "logger/core/logReader.h"

#include "logger/core/eventTypes.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>
#include <sys/mman.h>

namespace {

// Byte classes of the comma-text rules, for the inner loops. Inside a line
// there is no CR, LF or zero byte: the first of them is the line's end.
enum : uint8_t {
    kBlank = 1, // codes 1 to 32 but CR and LF: skipped around fields
    kEndsUnquoted = 2, // codes 0 to 32 and the comma: end an unquoted field
};

constexpr std::array<uint8_t, 256> MakeClasses()
{
    std::array<uint8_t, 256> c {};
    for (int b = 0; b <= 32; ++b) {
        c[size_t(b)] = kEndsUnquoted;
        if (b != 0 && b != '\r' && b != '\n')
            c[size_t(b)] |= kBlank;
    }
    c[size_t(',')] = kEndsUnquoted;
    return c;
}
constexpr std::array<uint8_t, 256> kClass = MakeClasses();

inline bool Blank(const char* p)
{
    return kClass[uint8_t(*p)] & kBlank;
}

// Eight bytes at a time: bit 7 set in the bytes that stop a field. Only the
// lowest marked byte is sure (a borrow may mark bytes above it), and only
// that one is used.
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighs = 0x8080808080808080u;

inline uint64_t ZeroBytes(uint64_t w)
{
    return (w - kOnes) & ~w & kHighs;
}

// Codes 0 to 32 and the comma.
inline uint64_t UnquotedStops(uint64_t w)
{
    return ((w - kOnes * 33) & ~w & kHighs) | ZeroBytes(w ^ (kOnes * ','));
}

inline uint64_t Load(const char* p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return qFromLittleEndian(w);
}

inline size_t FirstMarked(uint64_t marks)
{
    return size_t(__builtin_ctzll(marks)) / 8;
}

// Copies an unquoted field from p to out, which lies at least a word behind.
inline void CopyUnquoted(const char*& p, char*& out)
{
    for (;;) {
        const uint64_t w = Load(p);
        std::memcpy(out, p, sizeof w);
        const uint64_t stops = UnquotedStops(w);
        if (stops) {
            const size_t n = FirstMarked(stops);
            p += n;
            out += n;
            return;
        }
        p += sizeof w;
        out += sizeof w;
    }
}

// Copies the inside of a quoted field from p to out, which lies at least a
// word behind, up to the next quote or the line's end.
inline void CopyQuoted(const char*& p, char*& out, const char* end)
{
    for (;;) {
        const uint64_t w = Load(p);
        std::memcpy(out, p, sizeof w);
        const uint64_t quotes = ZeroBytes(w ^ (kOnes * '"'));
        const size_t n = std::min<size_t>(quotes ? FirstMarked(quotes) : sizeof w, size_t(end - p));
        p += n;
        out += n;
        if (n < sizeof w)
            return;
    }
}

} // namespace

TLogReader::TLogReader(TEventStore& store, qsizetype expected)
    : m_store(store)
    , m_pool(store.Bytes())
{
    for (int code = 0; code < kEventTypeCount; ++code)
        m_names[size_t(code)] = EventTypeTable[size_t(code)].Name;
    m_pool.resize(0);
    Reserve(expected);
}

void TLogReader::Reserve(qsizetype bytes)
{
    if (m_pool.capacity() >= bytes)
        return;
    m_pool.reserve(bytes);
    // Large pages: a few faults instead of one per 4 KiB for the bytes read.
    const auto start = (quintptr(m_pool.data()) + kLargePage - 1) & ~quintptr(kLargePage - 1);
    const auto end = (quintptr(m_pool.data()) + quintptr(m_pool.capacity())) & ~quintptr(kLargePage - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

int TLogReader::CodeOf(const char* name, size_t length) const
{
    // Exact and case-sensitive; any other name is code 0.
    for (int code = ecWarmStart; code < kEventTypeCount; ++code)
        if (m_names[size_t(code)] == std::string_view(name, length))
            return code;
    return ecColdStart;
}

char* TLogReader::Room(qsizetype n)
{
    if (m_next > m_kept) {
        // The start of a line read so far goes down to the kept texts, so
        // the pages read are used again.
        const qsizetype shift = m_next - m_kept;
        std::memmove(m_pool.data() + m_kept, m_pool.constData() + m_next, size_t(m_filled - m_next));
        m_next = m_kept;
        m_filled -= shift;
        m_searchFrom -= shift;
    }
    // A word may be read from the last byte on.
    const qsizetype need = m_filled + n;
    const qsizetype room = need + qsizetype(sizeof(uint64_t));
    if (m_pool.capacity() < room)
        Reserve(std::max(room, m_pool.capacity() + m_pool.capacity() / 2));
    m_pool.resize(need);
    return m_pool.data() + m_filled;
}

void TLogReader::Took(qsizetype n)
{
    m_filled += n;
    // Also puts the zero byte after the bytes read, which stops the search
    // for a line's end.
    m_pool.resize(m_filled);
    SplitWholeLines(false);
}

void TLogReader::Finish()
{
    m_pool.resize(m_filled);
    SplitWholeLines(true);
    m_ended = true;
    m_pool.resize(m_kept);
}

void TLogReader::SplitWholeLines(bool atEnd)
{
    char* base = m_pool.data();
    const char* end = base + m_filled;
    while (!m_ended && m_next < m_filled) {
        char* line = base + m_next;
        const char* from = base + std::max(m_next, m_searchFrom);
        const char* stop = from + std::strcspn(from, "\r\n");
        if (stop == end && !atEnd) {
            m_searchFrom = m_filled;
            return;
        }
        // A CR that ends the bytes read so far may be the first half of CR LF.
        if (stop + 1 == end && *stop == '\r' && !atEnd) {
            m_searchFrom = stop - base;
            return;
        }
        const bool zero = stop < end && *stop == '\0';
        // A zero byte at a line's start ends the text before the line.
        if (!zero || stop > line)
            AddLine(line, stop);
        if (zero) {
            m_ended = true;
            return;
        }
        const char* next = stop;
        if (next < end && *next++ == '\r' && next < end && *next == '\n')
            ++next;
        m_next = m_searchFrom = next - base;
    }
}

void TLogReader::AddLine(char* line, const char* end)
{
    ++m_lines;
    // Fields are written one after another from the end of the kept texts:
    // never more bytes than were read, so the writing stays behind.
    char* const kept = m_pool.data() + m_kept;
    char* out = kept;
    const char* p = line;
    uint32_t lengths[kEventColumnCount];
    int count = 0;
    int tag = ecColdStart;
    uint8_t flags = 0;
    auto fieldDone = [&](uint32_t length) {
        lengths[count++] = length;
        if (count == 1) {
            // Field 0 is the number the alarm had when it arrived; rows are
            // numbered by line position instead, so its bytes are not kept.
            out = kept;
        } else if (count == 2) {
            // Nor is an event type that is the name of its code.
            tag = CodeOf(kept, length);
            if (m_names[size_t(tag)] == std::string_view(kept, length)) {
                flags |= TEventStore::kNamedType;
                lengths[1] = 0;
                out = kept;
            }
        }
    };
    while (Blank(p))
        ++p;
    while (p < end) {
        const char* field = out;
        // Whole words may be written where the field's bytes have been read.
        const bool byWords = p - out >= qsizetype(sizeof(uint64_t));
        if (*p == '"') {
            ++p;
            while (p < end) {
                if (*p == '"') {
                    if (p[1] == '"') {
                        *out++ = '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                if (byWords)
                    CopyQuoted(p, out, end);
                else
                    *out++ = *p++;
            }
        } else if (byWords) {
            CopyUnquoted(p, out);
        } else {
            while (!(kClass[uint8_t(*p)] & kEndsUnquoted))
                *out++ = *p++;
        }
        if (count == kEventColumnCount) {
            count = -1; // a seventh field: no row
            break;
        }
        fieldDone(uint32_t(out - field));
        while (Blank(p))
            ++p;
        if (p < end && *p == ',') {
            if (p + 1 == end) {
                if (count == kEventColumnCount) {
                    count = -1;
                    break;
                }
                fieldDone(0);
            }
            ++p;
            while (Blank(p))
                ++p;
        }
    }
    if (count != kEventColumnCount) {
        m_store.Rows().emplace_back();
        return;
    }
    // Nor a destination that codes 0 and 1 show as "--".
    if (tag != ecOffLine && tag != ecOnLine) {
        flags |= TEventStore::kDashes;
        lengths[kEventColumnCount - 1] = 0;
    }
    m_store.SetRow(m_store.Rows().emplace_back(), m_kept, lengths + 1, uint32_t(m_lines), tag, flags);
    m_kept += qsizetype(lengths[1]) + lengths[2] + lengths[3] + lengths[4] + lengths[5];
    ++m_count;
}
