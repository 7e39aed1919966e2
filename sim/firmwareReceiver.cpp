/*
 * Runs the server side of a firmware download as a state machine driven by writes to fixed
 * registers. Write dispatches on the register address and checks the register count, then the
 * state, then the value. Each step either advances m_state or goes through Fail, which records the
 * reason and drops back to Locked with the buffer freed. Data bytes collect in m_data until the
 * CRC and commit steps. A commit that checks out is appended to Committed() and the receiver
 * returns to Locked, so each record needs control 0 again.
 */
#include "sim/firmwareReceiver.h"

#include "sim/simCrc.h"

#include <cstring>

namespace sim {

const char* FirmwareReceiver::StateName(State s)
{
    switch (s) {
    case State::Locked:
        return "locked";
    case State::Ready:
        return "ready";
    case State::Unlocked:
        return "unlocked";
    case State::HaveLength:
        return "length";
    case State::Receiving:
        return "receiving";
    case State::HaveCrc:
        return "crc";
    }
    return "?";
}

void FirmwareReceiver::Reset()
{
    m_state = State::Locked;
    m_data.clear();
    // shrink_to_fit gives back the memory of a large record, which clear alone keeps.
    m_data.shrink_to_fit();
}

FirmwareReceiver::Result FirmwareReceiver::Fail(uint8_t code, std::string why)
{
    m_lastError = std::move(why);
    Reset();
    return Result { code, false };
}

FirmwareReceiver::Result FirmwareReceiver::Write(uint16_t address, const uint8_t* bytes, size_t count)
{
    // An odd trailing byte does not count as a register; value16 reads register i high byte first.
    const size_t registers = count / 2;
    auto value16 = [&](size_t i) { return uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]); };

    switch (address) {
    case FwReg::kControl:
        // A wrong register count breaks out to the illegal-data-address answer at the end, not to
        // a value error.
        if (registers != 1)
            break;
        if (value16(0) != 0)
            return Fail(ModbusException::kIllegalDataValue, "control value not 0");
        // Control 0 starts over from any state, even in the middle of a record.
        Reset();
        m_state = State::Ready;
        return {};

    case FwReg::kUnlock: {
        const size_t codeLength = sizeof kFirmwareUnlockCode - 1;
        // The write must hold the code plus at least one zero byte, in whole registers. A
        // 5-character code needs (5+2)/2 = 3 registers; a 6-character code needs 4, with two zero
        // bytes.
        if (registers != (codeLength + 2) / 2)
            break;
        if (m_state != State::Ready)
            return Fail(ModbusException::kDeviceFailure, "unlock out of order");
        // The code with its zero byte, padded to whole registers.
        uint8_t expected[(codeLength + 2) / 2 * 2] = {};
        std::memcpy(expected, kFirmwareUnlockCode, codeLength);
        // The whole padded buffer is compared, so the padding bytes must be zero too.
        if (std::memcmp(bytes, expected, sizeof expected) != 0)
            return Fail(ModbusException::kIllegalDataValue, "wrong unlock code");
        m_state = State::Unlocked;
        return {};
    }

    case FwReg::kLength: {
        if (registers != 2)
            break;
        if (m_state != State::Unlocked)
            return Fail(ModbusException::kDeviceFailure, "length out of order");
        // The file's four length bytes, least significant first, as they stand.
        const uint32_t length
            = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        if (length > m_maxRecordLength)
            return Fail(ModbusException::kIllegalDataValue, "record too long");
        m_length = length;
        m_state = State::HaveLength;
        return {};
    }

    case FwReg::kType:
        if (registers != 1)
            break;
        if (m_state != State::HaveLength)
            return Fail(ModbusException::kDeviceFailure, "type out of order");
        // Only types 0 to 6 are taken, and the register's low byte must be zero.
        if (bytes[0] > 6 || bytes[1] != 0)
            return Fail(ModbusException::kIllegalDataValue, "unknown record type");
        m_type = bytes[0];
        m_data.clear();
        // Room for the record rounded up to whole registers, since data arrives two bytes at a
        // time.
        m_data.reserve(m_length + (m_length & 1));
        m_state = State::Receiving;
        return {};

    case FwReg::kData: {
        // 123 registers is the most one Modbus write-multiple request carries.
        if (registers < 1 || registers > 123)
            break;
        if (m_state != State::Receiving)
            return Fail(ModbusException::kDeviceFailure, "data out of order");
        const size_t even = m_length + (m_length & 1);
        // With length 5 the padded size is 6: three registers fit, and any further register fails
        // the record.
        if (m_data.size() + count > even)
            return Fail(ModbusException::kIllegalDataValue, "more data than the record length");
        m_data.insert(m_data.end(), bytes, bytes + count);
        return {};
    }

    case FwReg::kCrc:
        if (registers != 1)
            break;
        // The data must have reached the padded size exactly, so a short transfer fails here
        // rather than at commit.
        if (m_state != State::Receiving || m_data.size() != m_length + (m_length & 1))
            return Fail(ModbusException::kDeviceFailure, "CRC before all data");
        m_crc = value16(0);
        m_state = State::HaveCrc;
        return {};

    case FwReg::kCommit: {
        if (registers != 1)
            break;
        if (m_state != State::HaveCrc)
            return Fail(ModbusException::kDeviceFailure, "commit out of order");
        if (value16(0) != 0)
            return Fail(ModbusException::kIllegalDataValue, "commit value not 0");
        // The padding byte of an odd record is not part of the CRC.
        if (Crc16Modbus(m_data.data(), m_length) != m_crc)
            return Fail(ModbusException::kDeviceFailure, "CRC mismatch");
        // The record keeps the unpadded length, and the receiver then starts over at Locked.
        m_committed.push_back(Record { m_type, m_length, m_crc });
        Reset();
        return Result { 0, true };
    }
    default:
        break;
    }
    // Reached by every break above: an unknown register or a wrong register count.
    return Fail(ModbusException::kIllegalDataAddress, "no such firmware register or count");
}

} // namespace sim
