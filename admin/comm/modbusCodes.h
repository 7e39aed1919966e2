#pragma once
// Modbus function codes and the fixed values this program sends; header
// only, without Qt, so the firmware library shares them.
#include <cstdint>

namespace ModbusFunction {
inline constexpr uint32_t kReadCoils = 1;
inline constexpr uint32_t kReadDiscreteInputs = 2;
inline constexpr uint32_t kReadHoldingRegisters = 3;
inline constexpr uint32_t kReadInputRegisters = 4;
inline constexpr uint32_t kWriteSingleCoil = 5;
inline constexpr uint32_t kWriteSingleRegister = 6;
inline constexpr uint32_t kDiagnostics = 8;
inline constexpr uint32_t kWriteMultipleCoils = 15;
inline constexpr uint32_t kWriteMultipleRegisters = 16;
} // namespace ModbusFunction

// The largest count of one request that this program builds.
inline constexpr unsigned kModbusMaxReadBits = 2000;
inline constexpr unsigned kModbusMaxReadRegisters = 125;
inline constexpr unsigned kModbusMaxWriteCoils = 800;
inline constexpr unsigned kModbusMaxWriteRegisters = 125;

// Bit 7 of the function code in a reply marks an exception.
inline constexpr uint8_t kModbusExceptionFlag = 0x80;
// Write single coil: the value field of a coil switched on.
inline constexpr uint16_t kModbusCoilOn = 0xFF00;

// Diagnostics sub-function 1 (restart communications) restarts a server;
// its data word says how.
inline constexpr uint32_t kRestartSubFunction = 1;
inline constexpr uint16_t kRestartWord = 0xFF00; // restart
inline constexpr uint16_t kResetWord = 0x55AA; // reset

// The port servers answer Modbus/TCP on (and the one the simulator takes
// unless told otherwise).
inline constexpr uint16_t kModbusPort = 502;
