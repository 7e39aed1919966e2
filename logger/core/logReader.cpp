#include "logger/core/logReader.h"

#include "logger/core/eventTypes.h"

#include <QtEndian>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <algorithm>
#include <array>
#include <cstring>
#include <sys/mman.h>

namespace {

// The bytes that end an unquoted field: codes 0 to 32 and the comma. Inside
// a line there is no CR, LF or zero byte: the first of them is the line's
// end, which ends any field.
constexpr std::array<bool, 256> MakeUnquotedEnds()
{
    std::array<bool, 256> ends {};
    for (int b = 0; b <= 32; ++b)
        ends[size_t(b)] = true;
    ends[size_t(',')] = true;
    return ends;
}
constexpr std::array<bool, 256> kEndsUnquoted = MakeUnquotedEnds();

// Codes 1 to 32 but CR and LF: skipped around fields. Compared, not looked
// up: it is asked after every field, right after the field's end is found.
inline bool Blank(char c)
{
    const auto b = uint8_t(c);
    return uint8_t(b - 1) < 32 && b != '\r' && b != '\n';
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

inline uint32_t Load32(const char* p)
{
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return qFromLittleEndian(w);
}

inline size_t FirstMarked(uint64_t marks)
{
    return size_t(__builtin_ctzll(marks)) / 8;
}

// Bytes that may be read past the last byte read, by a word or a vector.
constexpr qsizetype kSlack = 16;
constexpr quintptr kLargePage = quintptr(2) << 20;

// The first CR, LF or zero byte from p on; the zero byte after the bytes
// read stops it.
inline const char* LineEnd(const char* p)
{
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    for (;; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i ends
            = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, zero));
        if (const int marks = _mm_movemask_epi8(ends))
            return p + __builtin_ctz(unsigned(marks));
    }
#else
    for (;; p += sizeof(uint64_t)) {
        const uint64_t w = Load(p);
        if (const uint64_t marks = ZeroBytes(w) | ZeroBytes(w ^ (kOnes * '\r')) | ZeroBytes(w ^ (kOnes * '\n')))
            return p + FirstMarked(marks);
    }
#endif
}

// Copies an unquoted field from p to out, which lies at least a word
// behind; returns the byte that ended it (now at p).
inline char CopyUnquoted(const char*& p, char*& out)
{
    for (;;) {
        const uint64_t w = Load(p);
        std::memcpy(out, p, sizeof w);
        const uint64_t stops = UnquotedStops(w);
        if (stops) {
            const size_t n = FirstMarked(stops);
            p += n;
            out += n;
            return char(w >> (8 * n));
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
    for (int code = 0; code < kEventTypeCount; ++code) {
        TName& name = m_names[size_t(code)];
        name.text = EventTypeTable[size_t(code)].Name;
        if (name.text.size() >= sizeof(uint64_t)) {
            name.head = Load(name.text.data());
            name.tail = Load(name.text.data() + name.text.size() - 8);
        } else if (name.text.size() >= sizeof(uint32_t)) {
            name.head = Load32(name.text.data());
            name.tail = Load32(name.text.data() + name.text.size() - 4);
        }
    }
    m_pool.resize(0);
    Reserve(expected);
}

void TLogReader::Reserve(qsizetype bytes)
{
    if (m_pool.capacity() >= bytes)
        return;
    m_pool.reserve(bytes);
    // Large pages: a fault per 2 MiB instead of one per 4 KiB of the bytes
    // read, a good part of a load.
    const auto start = (quintptr(m_pool.data()) + kLargePage - 1) & ~quintptr(kLargePage - 1);
    const auto end = (quintptr(m_pool.data()) + quintptr(m_pool.capacity())) & ~quintptr(kLargePage - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

int TLogReader::NameCode(const char* text, size_t length) const
{
    // Exact and case-sensitive. A name of 4 bytes or more is compared as
    // its first and last four or eight bytes: no call per line.
    for (int code = 0; code < kEventTypeCount; ++code) {
        const TName& name = m_names[size_t(code)];
        if (length != name.text.size())
            continue;
        if (length >= sizeof(uint64_t) ? Load(text) == name.head && Load(text + length - 8) == name.tail
                : length >= sizeof(uint32_t)
                ? Load32(text) == uint32_t(name.head) && Load32(text + length - 4) == uint32_t(name.tail)
                : name.text == std::string_view(text, length))
            return code;
    }
    return -1;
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
    // A word or a vector may be read from the last byte on.
    const qsizetype need = m_filled + n;
    const qsizetype room = need + kSlack;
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
        const char* stop = LineEnd(from);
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
            // Nor is an event type that is the name of its code; any other
            // text is code 0.
            const int code = NameCode(kept, length);
            if (code >= 0) {
                tag = code;
                flags |= TEventStore::kNamedType;
                lengths[1] = 0;
                out = kept;
            }
        }
    };
    // c is the byte at p throughout: the next field's first, or the one
    // that ended the last field.
    auto skipBlanks = [&](char& c) {
        while (Blank(c))
            c = *++p;
    };
    char c = *p;
    skipBlanks(c);
    while (p < end) {
        const char* field = out;
        // Whole words may be written where the field's bytes have been read.
        const bool byWords = p - out >= qsizetype(sizeof(uint64_t));
        if (c == '"') {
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
            c = *p;
        } else if (byWords) {
            c = CopyUnquoted(p, out);
        } else {
            while (!kEndsUnquoted[uint8_t(c)]) {
                *out++ = c;
                c = *++p;
            }
        }
        if (count == kEventColumnCount) {
            count = -1; // a seventh field: no row
            break;
        }
        fieldDone(uint32_t(out - field));
        skipBlanks(c);
        // Only the line's end (CR, LF or zero) lies at end: a comma is before it.
        if (c == ',') {
            if (p + 1 == end) {
                if (count == kEventColumnCount) {
                    count = -1;
                    break;
                }
                fieldDone(0);
            }
            c = *++p;
            skipBlanks(c);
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
