/*
 * Validates and reads firmware packages through a TSkpSource without holding the file or a record
 * whole. Open checks the header, then the record table in bounded pieces, and requires header,
 * table and all record lengths to add up exactly to the source size; only then does it keep the
 * record count and size. Record gives one table entry with the offset of its data, remembering the
 * last one so that walking in order needs no re-summing. CheckRecord sums and CRCs a record's data
 * in pieces, and ReadData serves the record padded to even length with a zero byte.
 */
#include "admin/maintenance/firmware/skpPackage.h"

#include "admin/maintenance/firmware/skpCrc.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Least significant byte first: the bytes 35 00 00 00 give 53, the format code.
uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

const char* SkpErrorText(TSkpError error)
{
    switch (error) {
    case TSkpError::None:
        return "no error";
    case TSkpError::NoFile:
        return "no file to read";
    case TSkpError::ShortHeader:
        return "shorter than the 12-byte header";
    case TSkpError::BadMagic:
        return "magic is not \"XRT!\"";
    case TSkpError::BadFormatCode:
        return "format code is not 53";
    case TSkpError::NoRecords:
        return "record count is not above 0";
    case TSkpError::TableOutsideFile:
        return "record table runs past the end of the file";
    case TSkpError::BadRecordType:
        return "record type outside 0 to 6";
    case TSkpError::SizeMismatch:
        return "file size differs from header, table and record lengths";
    case TSkpError::ReadFailed:
        return "file could not be read";
    case TSkpError::BadChecksum:
        return "record data do not match the record checksum";
    case TSkpError::TooLarge:
        return "more record data than a package may hold";
    case TSkpError::NoSuchRecord:
        return "no such record";
    }
    // Reached only for a value outside the enumerators, such as an int cast to TSkpError.
    return "unknown error";
}

// Each byte is sign-extended before it is added, so 0xFF counts as -1 and 0x80 as -128: {0x01,
// 0xFF} sums to 0x0000 and {0x80} to 0xFF80. Because the result is a sum mod 65536, sums of
// separate pieces can be added and truncated again with the same result.
uint16_t SkpChecksum(const uint8_t* bytes, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += uint32_t(int32_t(int8_t(bytes[i])));
    return uint16_t(sum);
}

// An entry is type (4 bytes), length (4) and checksum (2), all little-endian; the raw type and
// length bytes are also kept so they can be sent unchanged. The entry does not hold its data
// offset, so the caller supplies it.
TSkpRecord TSkpPackage::Decode(const uint8_t* entry, uint64_t dataOffset)
{
    TSkpRecord r;
    std::memcpy(r.typeBytes, entry, 4);
    std::memcpy(r.lengthBytes, entry + 4, 4);
    r.type = int32_t(Le32(entry));
    r.length = Le32(entry + 4);
    r.checksum = uint16_t(entry[8] | entry[9] << 8);
    r.dataOffset = dataOffset;
    return r;
}

TSkpError TSkpPackage::Open(TSkpSource* source)
{
    // State is reset before any check, so after a refused Open m_count is 0 and Record refuses
    // every index.
    m_source = source;
    m_count = 0;
    m_size = 0;
    m_lastIndex = -1;
    if (!source)
        return TSkpError::NoFile;
    const uint64_t size = source->Size();
    uint8_t header[kSkpHeaderSize];
    if (size < uint64_t(kSkpHeaderSize))
        return TSkpError::ShortHeader;
    if (!source->ReadAt(0, header, sizeof header))
        return TSkpError::ReadFailed;
    if (std::memcmp(header, kSkpMagic, sizeof kSkpMagic) != 0)
        return TSkpError::BadMagic;
    if (Le32(header + 4) != kSkpFormatCode)
        return TSkpError::BadFormatCode;
    // Read as signed, so a count of 0xFFFFFFFF becomes -1 and is refused here as NoRecords.
    const int32_t count = int32_t(Le32(header + 8));
    if (count <= 0)
        return TSkpError::NoRecords;
    // 64 bits: 12 + 10 * (2^31 - 1) plus 2^31 lengths of up to 2^32 - 1
    // stay far below 2^64.
    const uint64_t tableEnd = uint64_t(kSkpHeaderSize) + uint64_t(kSkpEntrySize) * uint64_t(count);
    // The table must fit before any of it is read: a count of 100 needs 12 + 1000 bytes.
    if (tableEnd > size)
        return TSkpError::TableOutsideFile;

    // The table in pieces of whole entries: the checks need one entry at a time.
    constexpr size_t entriesPerPiece = kPieceSize / kSkpEntrySize;
    // 65536 / 10 gives 6553 whole entries, 65530 bytes, per piece; the last piece holds only the
    // remaining entries.
    std::vector<uint8_t> piece(entriesPerPiece * kSkpEntrySize);
    uint64_t total = tableEnd;
    // The index is 64-bit, so adding a piece's worth of entries cannot overflow near the largest
    // int32 count.
    for (int64_t first = 0; first < count; first += int64_t(entriesPerPiece)) {
        const size_t n = size_t(std::min<int64_t>(int64_t(entriesPerPiece), count - first));
        if (!source->ReadAt(
                uint64_t(kSkpHeaderSize) + uint64_t(first) * kSkpEntrySize, piece.data(), n * kSkpEntrySize))
            return TSkpError::ReadFailed;
        for (size_t i = 0; i < n; ++i) {
            const TSkpRecord r = Decode(piece.data() + i * kSkpEntrySize, 0);
            // The first entry with a bad type ends the check; entries after it are not read.
            if (r.type < 0 || r.type > kSkpMaxRecordType)
                return TSkpError::BadRecordType;
            // Summed in 64 bits, so lengths cannot wrap: 0xFFFFFFF0 + 0x20 would be 0x10 in 32
            // bits but here far exceeds the size.
            total += r.length;
        }
    }
    // Exact equality: one byte more or less is refused, and every record's data then lie inside
    // the source.
    if (total != size)
        return TSkpError::SizeMismatch;
    // The count and size are kept only once every check has passed.
    m_count = count;
    m_size = size;
    return TSkpError::None;
}

TSkpError TSkpPackage::Record(int index, TSkpRecord& record)
{
    if (!m_source || index < 0 || index >= m_count)
        return TSkpError::NoSuchRecord;
    uint8_t entry[kSkpEntrySize];
    // Where the data begin: after the previous record's, or summed afresh.
    uint64_t dataOffset = uint64_t(kSkpHeaderSize) + uint64_t(kSkpEntrySize) * uint64_t(m_count);
    int from = 0;
    // The remembered record is used only when it lies before the one asked for: after record 1
    // (offset 52, length 5), record 2 starts at 57 with no earlier entries read. Asking for the
    // same or an earlier record sums afresh from the start of the table.
    if (m_lastIndex >= 0 && m_lastIndex < index) {
        dataOffset = m_lastDataOffset + m_lastLength;
        from = m_lastIndex + 1;
    }
    for (int i = from; i < index; ++i) {
        if (!m_source->ReadAt(uint64_t(kSkpHeaderSize) + uint64_t(i) * kSkpEntrySize, entry, sizeof entry))
            return TSkpError::ReadFailed;
        dataOffset += Le32(entry + 4);
    }
    if (!m_source->ReadAt(uint64_t(kSkpHeaderSize) + uint64_t(index) * kSkpEntrySize, entry, sizeof entry))
        return TSkpError::ReadFailed;
    record = Decode(entry, dataOffset);
    // The cache is updated only after the entry was read.
    m_lastIndex = index;
    m_lastDataOffset = dataOffset;
    m_lastLength = record.length;
    return TSkpError::None;
}

TSkpError TSkpPackage::CheckRecord(const TSkpRecord& record, uint16_t* crc, uint16_t* checksum)
{
    if (!m_source)
        return TSkpError::NoSuchRecord;
    // The buffer holds at most one piece and at least one byte; for a record of length 0 the loop
    // never runs, the CRC stays at its initial value and the sum at 0.
    std::vector<uint8_t> piece(std::min<uint64_t>(kPieceSize, std::max<uint32_t>(record.length, 1u)));
    uint32_t sum = 0;
    TSkpCrc running;
    for (uint64_t done = 0; done < record.length;) {
        const size_t n = size_t(std::min<uint64_t>(piece.size(), record.length - done));
        if (!m_source->ReadAt(record.dataOffset + done, piece.data(), n))
            return TSkpError::ReadFailed;
        // Adding the 16-bit sums of pieces and truncating gives the same value as summing all the
        // bytes at once.
        sum += SkpChecksum(piece.data(), n);
        running.Add(piece.data(), n);
        done += n;
    }
    // The outputs are filled before the verdict, so a caller can report both values when the
    // checksum differs.
    if (crc)
        *crc = running.Value();
    if (checksum)
        *checksum = uint16_t(sum);
    return uint16_t(sum) == record.checksum ? TSkpError::None : TSkpError::BadChecksum;
}

TSkpError TSkpPackage::ReadData(const TSkpRecord& record, uint64_t offset, uint8_t* bytes, size_t size)
{
    // Written as a subtraction so that offset + size cannot overflow: for length 5 (even length
    // 6), offset 4 with size 2 passes, size 3 is refused.
    if (!m_source || offset > record.EvenLength() || size > record.EvenLength() - offset)
        return TSkpError::NoSuchRecord;
    // Zeroing the whole span first is what makes the pad byte after an odd record read as 0.
    std::memset(bytes, 0, size);
    // Only the part within the real length comes from the source: length 5, offset 4, size 2 reads
    // 1 byte and leaves the second 0; offset 5 reads nothing.
    const uint64_t inFile = offset < record.length ? std::min<uint64_t>(size, record.length - offset) : 0;
    if (inFile && !m_source->ReadAt(record.dataOffset + offset, bytes, size_t(inFile)))
        return TSkpError::ReadFailed;
    return TSkpError::None;
}
