/*
 * Builds and empties the store's rows and byte pool. AddRecord appends a record's text cells to
 * the pool and makes its row; a row whose cell passes 255 bytes gets its lengths kept in m_long
 * through SetLongLengths.
 */
#include "logger/core/eventStore.h"

#include <algorithm>
#include <cstring>

void TEventStore::Clear()
{
    m_rows.clear();
    m_pool = QByteArray();
    m_long.clear();
    // Returns m_long's capacity as well as its contents.
    m_long.shrink_to_fit();
}

void TEventStore::SetLongLengths(TRow& row, const uint32_t* lengths)
{
    const auto index = uint32_t(m_long.size());
    TLengths& kept = m_long.emplace_back();
    std::copy(lengths, lengths + kTextCells, kept.begin());
    // The index fills the first four of the row's five length bytes; memcpy avoids an unaligned
    // uint32_t write.
    std::memcpy(row.length, &index, sizeof index);
    row.flags |= kLong;
}

TEventStore::TRow TEventStore::AddRecord(const TEventRecord& record, uint32_t number)
{
    const qint64 offset = m_pool.size();
    uint8_t flags = 0;
    if (record.tag >= 0 && record.tag < kEventTypeCount
        && record.cells[colEventType] == EventTypeTable[record.tag].Name)
        flags |= kNamedType;
    TLengths lengths;
    // Starts at 1: cell 0, "#", is kept as the row number, not as bytes.
    for (int c = 1; c < kEventColumnCount; ++c) {
        // A type cell equal to its code's name takes no bytes, and Cell gives back the name from
        // EventTypeTable.
        const QByteArray& cell = c == colEventType && (flags & kNamedType) ? QByteArray() : record.cells[size_t(c)];
        m_pool.append(cell);
        lengths[size_t(c - 1)] = uint32_t(cell.size());
    }
    return MakeRow(offset, lengths, number, record.tag, flags);
}
