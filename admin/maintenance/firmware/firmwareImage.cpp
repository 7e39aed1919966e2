/*
 * Reads an SKP package into memory one record at a time, checking each record's checksum and
 * computing its CRC before anything is kept. Both Load overloads clear the previous records and
 * badRecord first, so any load that fails leaves an empty image, and m_records takes the new
 * records only after every one of them has passed.
 */
#include "admin/maintenance/firmware/firmwareImage.h"

#include "admin/maintenance/firmware/skpCrc.h"

#include <cstring>

TSkpError TFirmwareImage::Load(const std::string& path)
{
    m_records.clear();
    badRecord = -1;
    TSkpFileSource file;
    // A file that cannot be opened returns NoFile here, kept apart from the format errors that the
    // package gives back.
    if (!file.Open(path))
        return TSkpError::NoFile;
    return Load(file);
}

TSkpError TFirmwareImage::Load(TSkpSource& source)
{
    m_records.clear();
    badRecord = -1;
    TSkpPackage package;
    if (const TSkpError e = package.Open(&source); e != TSkpError::None)
        return e;
    // The size rule holds, so the data are the file less header and table.
    const uint64_t dataBytes
        = package.FileSize() - uint64_t(kSkpHeaderSize) - uint64_t(kSkpEntrySize) * uint64_t(package.RecordCount());
    // Checked before any record buffer is allocated, so an oversized package is refused without
    // its data being read.
    if (dataBytes > kMaxDataBytes)
        return TSkpError::TooLarge;
    std::vector<TFirmwareImageRecord> records(size_t(package.RecordCount()));
    for (int i = 0; i < package.RecordCount(); ++i) {
        TSkpRecord entry;
        if (const TSkpError e = package.Record(i, entry); e != TSkpError::None)
            return e;
        TFirmwareImageRecord& r = records[size_t(i)];
        r.type = entry.type;
        r.length = entry.length;
        std::memcpy(r.typeBytes, entry.typeBytes, sizeof r.typeBytes);
        std::memcpy(r.lengthBytes, entry.lengthBytes, sizeof r.lengthBytes);
        // The buffer is zero-filled to the even length, so an odd record's padding byte is zero;
        // only length bytes are read and checksummed.
        r.data.assign(size_t(entry.EvenLength()), 0);
        if (entry.length && !source.ReadAt(entry.dataOffset, r.data.data(), entry.length))
            return TSkpError::ReadFailed;
        if (SkpChecksum(r.data.data(), entry.length) != entry.checksum) {
            badRecord = i;
            return TSkpError::BadChecksum;
        }
        TSkpCrc crc;
        crc.Add(r.data.data(), entry.length);
        // The CRC covers the same length bytes, without the padding.
        r.crc = crc.Value();
    }
    m_records = std::move(records);
    return TSkpError::None;
}

uint64_t TFirmwareImage::SendBytes() const
{
    uint64_t total = 0;
    for (const auto& r : m_records)
        total += r.data.size();
    return total;
}
