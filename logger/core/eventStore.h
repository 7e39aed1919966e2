#pragma once
// The rows of an event table, kept small: a 16-byte record per row, and the
// texts of cells 1 to 5 one after another in one byte pool. What a row can
// say without bytes is not stored: an event type that is the name of the
// row's code, the "--" of codes 0 and 1 in a loaded row. So a day's log
// takes less than its file. The texts a cell shows are made only when it is
// drawn or exported.
#include "logger/core/blockList.h"
#include "logger/core/eventRecord.h"
#include "logger/core/eventTypes.h"

#include <QByteArray>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

class TEventStore {
public:
    // Cells 1 to 5 are stored as bytes; "#" is a number.
    static constexpr int kTextCells = kEventColumnCount - 1;
    using TLengths = std::array<uint32_t, kTextCells>;

    struct TRow {
        uint32_t offsetLow = 0; // of cell 1 in the pool, with offsetHigh: 40 bits, a terabyte
        uint32_t number = 0; // "#"; 0 for a row that never got an alarm
        // Lengths of cells 1..5; in a long row (kLong) the first four bytes
        // index its lengths instead.
        uint8_t length[kTextCells] {};
        uint8_t offsetHigh = 0;
        uint8_t tag = 0;
        uint8_t flags = 0;
    };
    static_assert(sizeof(TRow) == 16);

    size_t Size() const { return m_rows.size(); }
    const TRow& Row(size_t i) const { return m_rows[i]; }
    TBlockList<TRow>& Rows() { return m_rows; }
    const TBlockList<TRow>& Rows() const { return m_rows; }

    // The bytes of cell 1..5.
    std::string_view Cell(const TRow& row, int column) const;

    // No rows, no bytes.
    void Clear();

    // What a row shows without bytes of its own.
    enum : uint8_t {
        kNamedType = 4, // cell 1 is the name of the row's code
        kDashes = 2, // cell 5 is "--"
    };

    // A row for texts at offset in the pool, cells one after another (a
    // cell that flags say is not stored has length 0).
    TRow MakeRow(qint64 offset, const TLengths& lengths, uint32_t number, int tag, uint8_t flags)
    {
        TRow row;
        SetRow(row, offset, lengths.data(), number, tag, flags);
        return row;
    }
    // The same, written into row (a reader fills its new rows in place).
    void SetRow(TRow& row, qint64 offset, const uint32_t* lengths, uint32_t number, int tag, uint8_t flags)
    {
        row.offsetLow = uint32_t(offset);
        row.offsetHigh = uint8_t(offset >> 32);
        row.number = number;
        row.tag = uint8_t(tag);
        row.flags = flags;
        if ((lengths[0] | lengths[1] | lengths[2] | lengths[3] | lengths[4]) <= kShortMax) {
            for (int c = 0; c < kTextCells; ++c)
                row.length[c] = uint8_t(lengths[c]);
            return;
        }
        SetLongLengths(row, lengths);
    }
    // Appends cells 1..5 of record to the pool; the row is not placed.
    TRow AddRecord(const TEventRecord& record, uint32_t number);

    // The pool, for a reader that splits lines in place.
    QByteArray& Bytes() { return m_pool; }

private:
    enum : uint8_t { kLong = 1 };
    static constexpr uint32_t kShortMax = 255;
    void SetLongLengths(TRow& row, const uint32_t* lengths);

    TBlockList<TRow> m_rows;
    QByteArray m_pool;
    std::vector<TLengths> m_long; // lengths of the rows with a cell over kShortMax bytes
};

inline std::string_view TEventStore::Cell(const TRow& row, int column) const
{
    if (column < 1 || column > kTextCells)
        return {};
    if (column == kTextCells && (row.flags & kDashes))
        return "--";
    if (column == 1 && (row.flags & kNamedType))
        return EventTypeTable[row.tag].Name;
    size_t offset = size_t(row.offsetLow) | (size_t(row.offsetHigh) << 32);
    if (row.flags & kLong) {
        uint32_t index;
        std::memcpy(&index, row.length, sizeof index);
        const TLengths& lengths = m_long[index];
        for (int c = 1; c < column; ++c)
            offset += lengths[size_t(c - 1)];
        return std::string_view(m_pool.constData() + offset, lengths[size_t(column - 1)]);
    }
    for (int c = 1; c < column; ++c)
        offset += row.length[c - 1];
    return std::string_view(m_pool.constData() + offset, row.length[column - 1]);
}
