#include "logger/core/eventStore.h"

#include "logger/core/eventTypes.h"

#include <algorithm>
#include <cstring>

std::string_view TEventStore::Cell(const TRow& row, int column) const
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

void TEventStore::Clear()
{
    m_rows.clear();
    m_pool = QByteArray();
    m_long.clear();
    m_long.shrink_to_fit();
}

void TEventStore::SetLongLengths(TRow& row, const uint32_t* lengths)
{
    const auto index = uint32_t(m_long.size());
    TLengths& kept = m_long.emplace_back();
    std::copy(lengths, lengths + kTextCells, kept.begin());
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
    for (int c = 1; c < kEventColumnCount; ++c) {
        const QByteArray& cell = c == colEventType && (flags & kNamedType) ? QByteArray() : record.cells[size_t(c)];
        m_pool.append(cell);
        lengths[size_t(c - 1)] = uint32_t(cell.size());
    }
    return MakeRow(offset, lengths, number, record.tag, flags);
}
