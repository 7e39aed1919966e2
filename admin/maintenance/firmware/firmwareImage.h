#pragma once
// A firmware package read once and verified as a whole: every record's data
// in memory, its checksum checked and its CRC computed, before a single
// byte goes to a device. The download sends the bytes as they were read, and
// a batch sends the one image to every server.
#include "admin/maintenance/firmware/skpPackage.h"

#include <cstdint>
#include <string>
#include <vector>

struct TFirmwareImageRecord {
    int32_t type = 0;
    uint32_t length = 0; // data bytes, without the padding byte
    uint8_t typeBytes[4] = {}; // as they stand in the file
    uint8_t lengthBytes[4] = {};
    uint16_t crc = 0; // CRC-16/MODBUS of the length bytes of data
    std::vector<uint8_t> data; // even length: an odd record gets a zero byte more
};

class TFirmwareImage {
public:
    // All record data together may not exceed this: the image is held in
    // memory whole, and no Q6120 package comes near it.
    static constexpr uint64_t kMaxDataBytes = 64ull * 1024 * 1024;

    // Reads and checks the package: TSkpError::None, or why it was refused
    // (NoFile when there is no file, BadChecksum for a record whose data do
    // not add up, TooLarge past kMaxDataBytes, or a format error).
    TSkpError Load(const std::string& path);
    TSkpError Load(TSkpSource& source);
    // The record whose checksum failed (from 0), -1 otherwise.
    int badRecord = -1;

    const std::vector<TFirmwareImageRecord>& Records() const { return m_records; }
    int RecordCount() const { return int(m_records.size()); }
    // The bytes that go to a device, padding included.
    uint64_t SendBytes() const;

private:
    std::vector<TFirmwareImageRecord> m_records;
};
