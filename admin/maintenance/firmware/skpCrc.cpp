/*
 * Feeds bytes into a running, table-driven Modbus CRC, so data can be added in pieces of any size.
 */
#include "admin/maintenance/firmware/skpCrc.h"

#include "admin/comm/ioModbus.h"

void TSkpCrc::Add(const uint8_t* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        // Each byte updates both CRC halves through the two lookup tables, so the result depends
        // only on the byte sequence and not on how it was split.
        const unsigned index = m_low ^ bytes[i];
        m_low = uint8_t(m_high ^ kModbusCrcTableHi[index]);
        m_high = kModbusCrcTableLo[index];
    }
}
