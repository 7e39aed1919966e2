/*
 * Simulates the Modbus/TCP register behaviour of one Q6120. Handle checks each request frame and
 * applies its diagnostics, address and firmware effects here, then has libmodbus render the reply
 * from a register mapping. libmodbus writes that reply into one end of a local socket pair, and
 * Render reads it back from the other end, so the caller gets bytes instead of a sent message.
 * LoadRegisters refills the mapping from the settings after every password or address change. A
 * written address stays pending until ApplyRestart, and Handle answers only while Valid holds.
 */
#include "sim/q6120Device.h"

#include "admin/comm/modbusCodes.h"
#include "sim/simPassword.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {
// The holding block starts at the new-address register, so tab_registers[0] and [1] hold the
// address halves, and ends at the last firmware register; Handle's range checks refuse any
// registers in between.
constexpr uint16_t kHoldingFirst = kNewAddressRegister;
constexpr uint16_t kHoldingLast = FwReg::kLast;

// Big-endian read of two bytes: 0x12, 0x34 gives 0x1234.
uint16_t Be16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

// True only when all count registers from start lie in [first, last]. The end is summed as
// unsigned, so start 0xFFFF with count 2 gives 0x10000 and fails instead of wrapping, and count 0
// is refused. Example: start 0x1022, count 2, last 0x1023 gives 0x1022 + 2 - 1 = 0x1023, which
// passes.
bool Within(uint16_t start, unsigned count, uint16_t first, uint16_t last)
{
    return count > 0 && start >= first && unsigned(start) + count - 1 <= last;
}
}

Q6120Device::Q6120Device(DeviceSettings settings)
    : m_settings(std::move(settings))
{
    // A password that TransformPassword refuses is dropped here, so LoadRegisters never loads from
    // it.
    if (!TransformPassword(m_settings.password))
        m_settings.password.clear();
    // libmodbus writes its replies to a socket; a local socket pair catches them
    // so that faults can be applied to the bytes before a client sees them.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_pair) != 0)
        return;
    // The read end is non-blocking so that Render's drain loop ends when the reply is used up
    // instead of waiting.
    fcntl(m_pair[1], F_SETFL, O_NONBLOCK);
    // Only this context's Modbus/TCP framing is used; modbus_set_socket below swaps in the
    // socket-pair end, and nothing here connects or listens.
    m_ctx = modbus_new_tcp("127.0.0.1", kModbusPort);
    // No coils or discrete inputs; holding registers from kHoldingFirst; five input registers at
    // kPasswordRegister for the ten password bytes.
    m_mapping = modbus_mapping_new_start_address(
        0, 0, 0, 0, kHoldingFirst, kHoldingLast - kHoldingFirst + 1, kPasswordRegister, 5);
    // On failure m_ctx is left null, so Valid is false and Handle answers nothing; the destructor
    // still frees any mapping and closes the pair.
    if (!m_ctx || !m_mapping) {
        if (m_ctx)
            modbus_free(m_ctx);
        m_ctx = nullptr;
        return;
    }
    modbus_set_socket(m_ctx, m_pair[0]);
    LoadRegisters();
}

Q6120Device::~Q6120Device()
{
    if (m_mapping)
        modbus_mapping_free(m_mapping);
    if (m_ctx) {
        // Detaching first leaves the pair's descriptors to the close loop below.
        modbus_set_socket(m_ctx, -1);
        modbus_free(m_ctx);
    }
    for (int fd : m_pair)
        if (fd >= 0)
            close(fd);
}

void Q6120Device::LoadRegisters()
{
    // When TransformPasswordBytes gives nothing, the input registers load from a zero-filled
    // array. Byte 2i becomes the high half of register i and byte 2i+1 the low half.
    const auto bytes = TransformPasswordBytes(m_settings.password).value_or(std::array<uint8_t, 10> {});
    for (int i = 0; i < 5; ++i)
        m_mapping->tab_input_registers[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    const Ipv4& a = m_settings.address;
    m_mapping->tab_registers[0] = uint16_t(a[0] << 8 | a[1]);
    m_mapping->tab_registers[1] = uint16_t(a[2] << 8 | a[3]);
}

bool Q6120Device::SetPassword(const std::string& password)
{
    // A refused password leaves both the settings and the registers unchanged.
    if (!TransformPassword(password))
        return false;
    m_settings.password = password;
    LoadRegisters();
    return true;
}

void Q6120Device::SetCommitDelay(std::optional<int> type, int ms)
{
    // A per-type entry wins over commitDelayMs when Handle chooses the commit delay.
    if (type) {
        m_settings.commitDelayByType[*type] = ms;
    } else {
        m_settings.commitDelayMs = ms;
    }
}

bool Q6120Device::SetPasswordBytes(const std::string& bytes)
{
    // The same as SetPassword, but checked with TransformPasswordBytes.
    if (!TransformPasswordBytes(bytes))
        return false;
    m_settings.password = bytes;
    LoadRegisters();
    return true;
}

void Q6120Device::ApplyRestart(bool factoryReset)
{
    if (factoryReset) {
        // Back to the state of a new unit: no address of its own (reached at
        // kFactoryAddress), no password.
        m_settings.address = Ipv4 {};
        m_settings.password.clear();
    } else if (m_pendingAddress) {
        m_settings.address = *m_pendingAddress;
    }
    // The pending address is used at most once; a factory reset discards it unused.
    m_pendingAddress.reset();
    m_firmware.Reset();
    // Reloads so that reads after the restart show the new address and password.
    LoadRegisters();
}

std::vector<uint8_t> Q6120Device::Render(const uint8_t* frame, size_t length, uint8_t exception)
{
    // libmodbus reads fields by the function code; a full-size copy keeps a
    // short frame from sending it past the end.
    uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH] = {};
    // Input longer than a Modbus/TCP ADU is cut to that size.
    length = std::min(length, sizeof request);
    std::copy_n(frame, length, request);
    const int rc = exception ? modbus_reply_exception(m_ctx, request, exception)
                             : modbus_reply(m_ctx, request, int(length), m_mapping);
    std::vector<uint8_t> out;
    // rc <= 0 means libmodbus wrote nothing, so there is nothing to send.
    if (rc <= 0)
        return out;
    uint8_t buf[512];
    for (;;) {
        // Drains the pair in 512-byte chunks until the non-blocking read reports no more data.
        const ssize_t n = read(m_pair[1], buf, sizeof buf);
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

std::vector<uint8_t> Q6120Device::ExceptionReply(const uint8_t* frame, size_t length, uint8_t code)
{
    // Fewer than 8 bytes (the 7-byte header plus the function code) gives no reply.
    if (length < 8)
        return {};
    return Render(frame, length, code);
}

Q6120Device::Outcome Q6120Device::Handle(const uint8_t* frame, size_t length)
{
    Outcome out;
    // An invalid device or a frame without a function code gets an empty Outcome: no reply, no
    // delay and no restart.
    if (!Valid() || length < 8)
        return out;
    // In the MBAP header, byte 6 is the unit id and byte 7 the function code.
    const uint8_t unit = frame[6];
    const uint8_t function = frame[7];
    const uint8_t* pdu = frame + 8; // after the function code
    const size_t pduLength = length - 8;
    auto except = [&](uint8_t code) {
        out.reply = Render(frame, length, code);
        return out;
    };

    // Only unit 1 answers; any other unit id gets a gateway exception.
    if (unit != 1)
        return except(ModbusException::kGatewayTargetFailed);

    switch (function) {
    // The PDU must be exactly a sub-function and a data word. Only sub-function 1 is accepted;
    // data 0xFF00 asks for Restart and 0x55AA for FactoryReset. The reply is sent first, and the
    // caller carries out the action named in after.
    case 0x08: {
        // libmodbus has no diagnostics; the reply echoes the request.
        if (pduLength != 4)
            return except(ModbusException::kIllegalDataValue);
        const uint16_t sub = Be16(pdu), data = Be16(pdu + 2);
        if (sub != 1)
            return except(ModbusException::kIllegalFunction);
        if (data != 0xFF00 && data != 0x55AA)
            return except(ModbusException::kIllegalDataValue);
        out.reply.assign(frame, frame + length);
        out.after = data == 0xFF00 ? After::Restart : After::FactoryReset;
        return out;
    }
    case 0x03: {
        if (pduLength != 4)
            return except(ModbusException::kIllegalDataValue);
        const uint16_t start = Be16(pdu), count = Be16(pdu + 2);
        // The read must fit wholly within the address pair or wholly within the firmware block; a
        // read that runs from one into the other gets an illegal data address.
        if (!Within(start, count, kNewAddressRegister, kNewAddressRegister + 1)
            && !Within(start, count, FwReg::kFirst, FwReg::kLast))
            return except(ModbusException::kIllegalDataAddress);
        break;
    }
    case 0x06: {
        if (pduLength != 4)
            return except(ModbusException::kIllegalDataValue);
        const uint16_t address = Be16(pdu);
        // Single writes reach only the firmware registers; the address pair can be written only
        // with function 0x10.
        if (!Within(address, 1, FwReg::kFirst, FwReg::kLast))
            return except(ModbusException::kIllegalDataAddress);
        // Worked out before Write, because the write can change the receiver's state. Only a
        // commit made while a CRC is held uses the record type's own delay, else commitDelayMs.
        const bool commit = address == FwReg::kCommit && m_firmware.CurrentState() == FirmwareReceiver::State::HaveCrc;
        const auto r = m_firmware.Write(address, pdu + 2, 2);
        if (commit) {
            const auto own = m_settings.commitDelayByType.find(m_firmware.Type());
            out.delayMs = own != m_settings.commitDelayByType.end() ? own->second : m_settings.commitDelayMs;
        }
        if (r.exception)
            return except(r.exception);
        break;
    }
    case 0x10: {
        if (pduLength < 5)
            return except(ModbusException::kIllegalDataValue);
        const uint16_t start = Be16(pdu), count = Be16(pdu + 2);
        const uint8_t byteCount = pdu[4];
        // The count must be 1..123, with two bytes per register, and the PDU must end exactly
        // after them. Example: count 2 needs byteCount 4 and a pduLength of 9.
        if (count < 1 || count > 123 || byteCount != 2 * count || pduLength != 5u + byteCount)
            return except(ModbusException::kIllegalDataValue);
        const uint8_t* data = pdu + 5;
        // Exactly two registers at the new-address register are read as A.B.C.D and kept pending;
        // settings change only at ApplyRestart.
        if (start == kNewAddressRegister && count == 2) {
            const Ipv4 address { data[0], data[1], data[2], data[3] };
            if (!IsHostAddress(address))
                return except(ModbusException::kIllegalDataValue);
            m_pendingAddress = address;
            break;
        }
        // Every other block write must fit inside the firmware registers and is handed to the
        // receiver as raw bytes.
        if (!Within(start, count, FwReg::kFirst, FwReg::kLast))
            return except(ModbusException::kIllegalDataAddress);
        const auto r = m_firmware.Write(start, data, byteCount);
        if (r.exception)
            return except(r.exception);
        break;
    }
    // These need only their four-byte PDU checked; libmodbus answers them from the map, so 0x04
    // returns the five password input registers.
    case 0x01:
    case 0x02:
    case 0x04:
    case 0x05:
        if (pduLength != 4)
            return except(ModbusException::kIllegalDataValue);
        break; // libmodbus answers from the map (no coils or discrete inputs)
    case 0x0F:
        // The byte count at pdu[4] must match exactly the bytes that follow it.
        if (pduLength < 5 || pduLength != 5u + pdu[4])
            return except(ModbusException::kIllegalDataValue);
        break;
    default:
        // Any other function code is refused.
        return except(ModbusException::kIllegalFunction);
    }
    // Every check passed, so the ordinary reply is rendered from the mapping.
    out.reply = Render(frame, length, 0);
    return out;
}

} // namespace sim
