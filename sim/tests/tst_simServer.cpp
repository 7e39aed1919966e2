// twinlane-sim as a process on loopback, checked with clients not written
// here (mbpoll, libmodbus) and with plain sockets where bytes matter. The
// whole program runs in a network namespace of its own with only loopback.
#include "lab/testsupport/twlTestSupport.h"
#include "sim/simTypes.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <numeric>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace twltest;

namespace {

// Registers PrivateNetwork during static initialisation, so gtest runs its setup before any test.
// gtest owns the object; the variable only lets the call sit at namespace scope.
const auto* const g_network = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// The five password registers as mbpoll prints them, in order.
std::vector<std::string> MbpollPasswordRegisters(const SimProcess& sim)
{
    // mbpoll numbers references from 1, so -r 0x2504 reads register address 0x2503, the same one
    // the raw requests in this file read.
    std::string out;
    const int rc = RunProgram("mbpoll",
        { "-m", "tcp", "-p", std::to_string(sim.ModbusPort()), "-a", "1", "-t", "3:hex", "-r", "0x2504", "-c", "5",
            "-1", "-o", "5", sim.Host() },
        &out);
    EXPECT_EQ(rc, 0) << out;
    std::vector<std::string> values;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // mbpoll prints lines such as "[9476]: \t0xBDA0". Skipping the six characters of "]: \t0x"
        // leaves the four hex digits, here "BDA0".
        const auto at = line.find("]: \t0x");
        if (line.rfind("[", 0) == 0 && at != std::string::npos)
            values.push_back(line.substr(at + 6, 4));
    }
    return values;
}

// Owns one libmodbus TCP context for unit id 1 with a 10 s response timeout, and frees it on
// destruction.
struct ModbusClient {
    modbus_t* ctx = nullptr;
    ModbusClient(const SimProcess& sim)
    {
        ctx = modbus_new_tcp(sim.Host().c_str(), sim.ModbusPort());
        modbus_set_slave(ctx, 1);
        modbus_set_response_timeout(ctx, 10, 0);
    }
    ~ModbusClient()
    {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    bool Connect() { return modbus_connect(ctx) == 0; }
    // A diagnostics request through libmodbus's raw path; the reply after the header.
    std::vector<uint8_t> Diagnostics(uint16_t sub, uint16_t data)
    {
        // modbus_send_raw_request expects the unit id first, then the function code. The 16-bit
        // sub-function and data follow, high byte first.
        const uint8_t pdu[] = { 1, 0x08, uint8_t(sub >> 8), uint8_t(sub), uint8_t(data >> 8), uint8_t(data) };
        if (modbus_send_raw_request(ctx, pdu, sizeof pdu) < 0)
            return {};
        // libmodbus sizes a reply by its function code and knows no
        // diagnostics, so the reply is read by its header's length field.
        const int fd = modbus_get_socket(ctx);
        const auto header = ReadBytes(fd, 6, 10000);
        if (header.size() != 6)
            return {};
        // The length field counts the unit id plus the PDU. The unit id is dropped, so the result
        // starts at the function code. Example: an echoed restart has length 6 and yields 08 00 01
        // FF 00; an exception has length 3 and yields 88 03.
        const auto rest = ReadBytes(fd, size_t(header[4] << 8 | header[5]), 10000);
        // A timeout or close gives an empty result rather than a partial one.
        return rest.empty() ? rest : std::vector<uint8_t>(rest.begin() + 1, rest.end());
    }
};

// True when the peer closes within 20 s; any byte read is thrown away.
bool ConnectionDropped(int fd)
{
    bool closed = false;
    ReadBytes(fd, 1, 20000, &closed);
    return closed;
}

} // namespace

TEST(SimServer, MbpollReadsThePasswordRegisters)
{
    const struct {
        const char* name;
        std::string flagPassword;
        std::string controlPassword; // set at run time when not "-"
        std::vector<std::string> registers;
    } rows[] = {
        { "empty", "", "-", { "5C3E", "910A", "D762", "B418", "EF27" } },
        { "three characters", "abc", "-", { "BDA0", "F40A", "D762", "B418", "EF27" } },
        { "ten characters", "0123456789", "-", { "8C6F", "C33D", "0B97", "EA4F", "2760" } },
        { "changed by command", "0123456789", "abc", { "BDA0", "F40A", "D762", "B418", "EF27" } },
        { "cleared by command", "abc", "", { "5C3E", "910A", "D762", "B418", "EF27" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts a fresh simulator, so no password carries over between rows.
        SimProcess sim({ "--password", row.flagPassword }, false);
        ASSERT_TRUE(sim.Started()) << sim.Output();
        // "-" means no run-time command. An empty string is sent as "password " and clears the
        // password, which gives the same registers as the empty flag.
        if (row.controlPassword != "-") {
            ASSERT_EQ(sim.Control("password " + row.controlPassword), "ok");
        }
        EXPECT_EQ(MbpollPasswordRegisters(sim), row.registers);
    }
}

TEST(SimServer, RestartDropsConnectionsStaysAwayAndComesBackWithAWarmStart)
{
    const struct {
        const char* name;
        uint16_t data;
        const char* addressAfter;
        const char* passwordLengthAfter;
    } rows[] = {
        { "restart", 0xFF00, "10.1.2.3", "3" },
        { "factory reset", 0x55AA, "0.0.0.0", "0" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The 4000 restart time leaves a wide window in which to see the refused connect and the
        // "restarting" state.
        SimProcess sim({ "--ip", "10.1.2.3", "--password", "abc", "--restart-time", "4000" });
        ASSERT_TRUE(sim.Started()) << sim.Output();
        // The first alarm after start has type byte 0.
        auto cold = sim.Alarms()->Next();
        ASSERT_TRUE(cold);
        EXPECT_EQ((*cold)[1], 0); // Cold Start

        ModbusClient a(sim), b(sim);
        ASSERT_TRUE(a.Connect());
        ASSERT_TRUE(b.Connect());
        EXPECT_EQ(a.Diagnostics(1, row.data),
            (std::vector<uint8_t> { 0x08, 0, 1, uint8_t(row.data >> 8), uint8_t(row.data) }));
        // The restart closes every open connection, not only the one that asked for it.
        EXPECT_TRUE(ConnectionDropped(modbus_get_socket(a.ctx)));
        EXPECT_TRUE(ConnectionDropped(modbus_get_socket(b.ctx)));
        int error = 0;
        // The listener is closed while restarting, so a new connect is refused rather than left
        // waiting.
        EXPECT_EQ(ConnectTcp(sim.Host(), sim.ModbusPort(), &error), -1);
        EXPECT_EQ(error, ECONNREFUSED);
        EXPECT_EQ(sim.Status("state"), "restarting");

        auto warm = sim.Alarms()->Next();
        ASSERT_TRUE(warm);
        EXPECT_EQ((*warm)[1], 1); // Warm Start, sent when it is back
        ModbusClient c(sim);
        EXPECT_TRUE(c.Connect());
        EXPECT_EQ(sim.Status("address"), row.addressAfter);
        EXPECT_EQ(sim.Status("password"), row.passwordLengthAfter);
        EXPECT_EQ(sim.Status("restarts"), "1");
        // The reply says where the alarm came from.
        const auto source = sim::ParseIpv4(row.addressAfter);
        // Bytes 49 to 52 of the warm-start alarm hold the sender's IPv4 address.
        EXPECT_TRUE(std::equal(source->begin(), source->end(), warm->begin() + 49));
    }
}

TEST(SimServer, DiagnosticsWithOtherDataIsAnExceptionAndNoRestart)
{
    SimProcess sim({}, false);
    ASSERT_TRUE(sim.Started()) << sim.Output();
    ModbusClient client(sim);
    ASSERT_TRUE(client.Connect());
    // 0x88 is function 08 with the exception bit set. Sub-function 1 with other data gives
    // exception 3; sub-function 4 gives exception 1. Neither counts as a restart.
    EXPECT_EQ(client.Diagnostics(1, 0x1234), (std::vector<uint8_t> { 0x88, 0x03 }));
    EXPECT_EQ(client.Diagnostics(4, 0xFF00), (std::vector<uint8_t> { 0x88, 0x01 }));
    EXPECT_EQ(sim.Status("restarts"), "0");
}

TEST(SimServer, OversizedAndNonModbusFramesGetNoBrokenReplies)
{
    SimProcess sim({}, false);
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const int fd = ConnectTcp(sim.Host(), sim.ModbusPort());
    ASSERT_GE(fd, 0);
    // 125 registers: more than Modbus allows in one write, answered with an exception.
    std::vector<uint8_t> big = Hex("00 11 00 00 01 01 01 10 30 10 00 7D FA");
    big.resize(263, 0xAB);
    ASSERT_TRUE(SendAll(fd, big));
    EXPECT_EQ(ReadBytes(fd, 9, 10000), Hex("00 11 00 00 00 03 01 90 03"));
    // Another protocol identifier is not Modbus: logged, not answered; the
    // next frame on the connection is served.
    ASSERT_TRUE(SendAll(fd, Hex("00 12 00 01 00 06 01 04 25 03 00 05 00 13 00 00 00 06 01 04 25 03 00 05")));
    const auto reply = ReadBytes(fd, 19, 10000);
    ASSERT_EQ(reply.size(), 19u);
    EXPECT_EQ(reply[1], 0x13);
    close(fd);
    EXPECT_EQ(sim.FrameLog().size(), 3u);
}

TEST(SimServer, ReplyReachesAClientThatClosedItsSendingSide)
{
    // The 200 ms delay makes the reply leave after the client has already half-closed.
    SimProcess sim({ "--fault", "delay 200" }, false);
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const int fd = ConnectTcp(sim.Host(), sim.ModbusPort());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, Hex("00 01 00 00 00 06 01 04 25 03 00 05")));
    // SHUT_WR sends only a FIN. The server must still deliver the pending reply and then close its
    // side.
    shutdown(fd, SHUT_WR);
    bool closed = false;
    EXPECT_EQ(ReadBytes(fd, 19, 10000, &closed).size(), 19u);
    EXPECT_TRUE(ConnectionDropped(fd));
    close(fd);
}

TEST(SimServer, AddressChangeTakesEffectAtTheRestartAndFramesAreLoggedByteForByte)
{
    SimProcess sim({ "--ip", "192.168.127.254", "--restart-time", "200" }, false);
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const std::string setIp = "00 3E 00 00 00 0B 01 10 10 22 00 02 04 0A 00 00 05";
    const std::string restart = "00 3D 00 00 00 06 01 08 00 01 FF 00";
    const int fd = ConnectTcp(sim.Host(), sim.ModbusPort());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, Hex(setIp)));
    EXPECT_EQ(ReadBytes(fd, 12, 10000), Hex("00 3E 00 00 00 06 01 10 10 22 00 02"));
    // An address write is held as pending and applied only at the restart; "-" means nothing is
    // pending.
    EXPECT_EQ(sim.Status("pending"), "10.0.0.5");
    EXPECT_EQ(sim.Status("address"), "192.168.127.254");
    ASSERT_TRUE(SendAll(fd, Hex(restart)));
    // The restart is acknowledged with an exact echo before the connection drops.
    EXPECT_EQ(ReadBytes(fd, 12, 10000), Hex(restart));
    EXPECT_TRUE(ConnectionDropped(fd));
    close(fd);
    EXPECT_TRUE(WaitFor([&] { return sim.Status("state") == "up"; }));
    EXPECT_EQ(sim.Status("address"), "10.0.0.5");
    EXPECT_EQ(sim.Status("pending"), "-");
    // The frame log holds each request as spaced uppercase hex, in order of arrival.
    EXPECT_EQ(sim.FrameLog(), (std::vector<std::string> { setIp, restart }));
}

namespace {

// Packs byte pairs big-endian into registers; an odd trailing byte is ignored, so callers pad
// first.
std::vector<uint16_t> Registers(const std::vector<uint8_t>& bytes)
{
    std::vector<uint16_t> out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(uint16_t(bytes[i] << 8 | bytes[i + 1]));
    return out;
}

// Reflected CRC-16 with polynomial 0xA001, start value 0xFFFF and no final xor, the Modbus RTU
// CRC. Empty data gives 0xFFFF.
uint16_t Crc16(const std::vector<uint8_t>& data)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

enum class Mistake { None, WrongCrc, TypeBeforeLength };

// Sends one record the way a firmware download does; returns the failing
// step's number (1..7) or 0 when the record was taken.
int SendRecord(modbus_t* ctx, const std::vector<uint8_t>& data, int type, Mistake mistake)
{
    // Step 1 is the write the firmware test also uses to abandon a download, so each record starts
    // from a reset state.
    if (modbus_write_register(ctx, 0x3000, 0) != 1)
        return 1;
    const std::vector<uint8_t> unlock { 'J', 'w', 'o', 'P', 'e', 'x', 'e', 0 };
    if (modbus_write_registers(ctx, 0x3001, 4, Registers(unlock).data()) != 4)
        return 2;
    // The length goes little-endian into four bytes, which are then packed high byte first.
    // Example: 5 gives 05 00 00 00, then the registers 0x0500 and 0x0000. Type 1 gives 0x0100.
    const uint32_t l = uint32_t(data.size());
    const auto length = Registers({ uint8_t(l), uint8_t(l >> 8), uint8_t(l >> 16), uint8_t(l >> 24) });
    const auto typeRegister = Registers({ uint8_t(type), 0 });
    // Writing the type before the length is refused by the server, so this mistake fails at step
    // 4.
    if (mistake == Mistake::TypeBeforeLength) {
        if (modbus_write_registers(ctx, 0x300F, 1, typeRegister.data()) != 1)
            return 4;
    }
    if (modbus_write_registers(ctx, 0x300D, 2, length.data()) != 2)
        return 3;
    if (modbus_write_registers(ctx, 0x300F, 1, typeRegister.data()) != 1)
        return 4;
    // Only the data sent is padded to an even length; the CRC covers the unpadded bytes.
    std::vector<uint8_t> even = data;
    if (even.size() % 2)
        even.push_back(0);
    // Blocks of 230 bytes are 115 registers. A 500-byte record goes out as 230, 230 and 40 bytes,
    // three data writes.
    for (size_t at = 0; at < even.size(); at += 230) {
        const size_t n = std::min<size_t>(230, even.size() - at);
        const auto part = Registers(std::vector<uint8_t>(even.begin() + at, even.begin() + at + n));
        if (modbus_write_registers(ctx, 0x3010, int(part.size()), part.data()) != int(part.size()))
            return 5;
    }
    // A wrong CRC is still stored at step 6; the table shows the refusal at step 7, the write to
    // 0x3084.
    const uint16_t crc = Crc16(data) + (mistake == Mistake::WrongCrc ? 1 : 0);
    if (modbus_write_register(ctx, 0x3083, crc) != 1)
        return 6;
    if (modbus_write_register(ctx, 0x3084, 0) != 1)
        return 7;
    return 0;
}

} // namespace

TEST(SimServer, FirmwareDownloadTakesGoodRecordsAndRefusesBadOnes)
{
    std::vector<uint8_t> big(500);
    // The bytes count up from 3 and wrap at 256.
    std::iota(big.begin(), big.end(), uint8_t(3));
    const struct {
        const char* name;
        Mistake mistake;
        int failingStep;
        const char* records;
    } rows[] = {
        { "good records", Mistake::None, 0, "2" },
        { "wrong CRC", Mistake::WrongCrc, 7, "0" },
        { "type before length", Mistake::TypeBeforeLength, 4, "0" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SimProcess sim({ "--commit-delay", "300" }, false);
        ASSERT_TRUE(sim.Started()) << sim.Output();
        ModbusClient client(sim);
        ASSERT_TRUE(client.Connect());
        int failed = SendRecord(client.ctx, { 1, 2, 3, 4, 5 }, 1, row.mistake);
        if (failed == 0)
            failed = SendRecord(client.ctx, big, 3, row.mistake);
        EXPECT_EQ(failed, row.failingStep);
        if (failed) {
            // libmodbus reports exception 4 as EMBXSFAIL.
            EXPECT_EQ(errno, EMBXSFAIL);
        }
        // A wrong CRC fails the first record, so the second is never sent and no record is
        // counted.
        EXPECT_EQ(sim.Status("records"), row.records);
        // Abandoning works from any state.
        EXPECT_EQ(modbus_write_register(client.ctx, 0x3000, 0), 1);
        EXPECT_EQ(sim.Status("firmware"), "ready");
    }
}

// The fault aimed at the data of record 2 fires there and nowhere else: not
// at record 1's data, not at the rest of record 2, not at its retry.
TEST(SimServer, AimedFaultHitsTheDataOfRecordTwoOnly)
{
    std::vector<uint8_t> big(500);
    std::iota(big.begin(), big.end(), uint8_t(3));
    const struct {
        const char* plan;
        bool atRunTime;
        bool dropped; // else answered with exception 3
    } rows[] = {
        { "drop fn 16 addr 0x3010 nth 2 once", false, true },
        { "drop fn 16 addr 0x3010 nth 2 once", true, true },
        { "exception 3 fn 0x10 addr 0x3010 nth 2 once", true, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.plan) + (row.atRunTime ? " (command)" : " (flag)"));
        // A commit delay of 0 keeps each record from waiting.
        std::vector<std::string> args { "--commit-delay", "0" };
        if (!row.atRunTime)
            args.insert(args.end(), { "--fault", row.plan });
        SimProcess sim(args, false);
        ASSERT_TRUE(sim.Started()) << sim.Output();
        if (row.atRunTime) {
            ASSERT_EQ(sim.Control(std::string("fault ") + row.plan), "ok");
        }
        ModbusClient client(sim);
        ASSERT_TRUE(client.Connect());
        EXPECT_EQ(SendRecord(client.ctx, { 1, 2, 3, 4, 5 }, 1, Mistake::None), 0);
        // One matching request seen, the plan waits for the next.
        EXPECT_EQ(sim.Status("fault").substr(sim.Status("fault").find(" fn ")), " fn 16 addr 0x3010 count 1");
        // Record 2's first data write is the second matching request overall, the one the plan
        // aims at.
        EXPECT_EQ(SendRecord(client.ctx, big, 3, Mistake::None), 5); // its first data write
        if (row.dropped) {
            EXPECT_TRUE(ConnectionDropped(modbus_get_socket(client.ctx)));
            modbus_close(client.ctx);
            ASSERT_TRUE(client.Connect());
        } else {
            // libmodbus reports exception 3 as EMBXILVAL.
            EXPECT_EQ(errno, EMBXILVAL);
        }
        // "once" removes the plan after it fires, so the retry goes through.
        EXPECT_EQ(sim.Status("fault"), "none");
        EXPECT_EQ(SendRecord(client.ctx, big, 3, Mistake::None), 0);
        EXPECT_EQ(sim.Status("records"), "2");
        // Every data write reached the server, the faulted one included.
        int dataWrites = 0;
        for (const std::string& line : sim.FrameLog())
            dataWrites += line.find(" 01 10 30 10 ") != std::string::npos;
        // Record 1 sends one data write, record 2's faulted attempt sends one, and its retry sends
        // three.
        EXPECT_EQ(dataWrites, 1 + 1 + 3);
    }
}

// The restart that follows an address write gets the exception; the address
// write before it and the restart asked for again are served.
TEST(SimServer, AimedExceptionHitsTheRestartOnly)
{
    // The fault matches function 8 only, so the address write with function 16 is served.
    SimProcess sim({ "--ip", "10.1.2.3", "--fault", "exception 4 fn 8 once", "--restart-time", "100" }, false);
    ASSERT_TRUE(sim.Started()) << sim.Output();
    ModbusClient client(sim);
    ASSERT_TRUE(client.Connect());
    const uint16_t address[] = { 0x0A00, 0x0005 };
    EXPECT_EQ(modbus_write_registers(client.ctx, 0x1022, 2, address), 2);
    // Exception 4 answers the first restart, and the restart count stays at 0.
    EXPECT_EQ(client.Diagnostics(1, 0xFF00), (std::vector<uint8_t> { 0x88, 0x04 }));
    EXPECT_EQ(sim.Status("restarts"), "0");
    EXPECT_EQ(sim.Status("fault"), "none");
    EXPECT_EQ(client.Diagnostics(1, 0xFF00), (std::vector<uint8_t> { 0x08, 0, 1, 0xFF, 0 }));
    EXPECT_TRUE(ConnectionDropped(modbus_get_socket(client.ctx)));
    EXPECT_TRUE(WaitFor([&] { return sim.Status("state") == "up" && sim.Status("restarts") == "1"; }));
    // The retried restart applies the pending address written before the faulted one.
    EXPECT_EQ(sim.Status("address"), "10.0.0.5");
}

TEST(SimServer, CommitDelayPerRecordTypeAtStartAndRunTime)
{
    // A bare value sets the default delay; "type:value" sets one record type. 0x10 is shown as 16.
    SimProcess sim({ "--commit-delay", "0", "--commit-delay", "3:0x10" }, false);
    ASSERT_TRUE(sim.Started()) << sim.Output();
    EXPECT_EQ(sim.Status("commit-delay"), "0,3:16");
    EXPECT_EQ(sim.Control("commit-delay 5:250"), "ok");
    EXPECT_EQ(sim.Control("commit-delay 20"), "ok");
    // The new default replaced 0 in place, and 5:250 follows 3:16.
    EXPECT_EQ(sim.Status("commit-delay"), "20,3:16,5:250");
    // Type 9 and a missing argument are refused with a reply starting "error ".
    EXPECT_EQ(sim.Control("commit-delay 9:1").rfind("error ", 0), 0u);
    EXPECT_EQ(sim.Control("commit-delay").rfind("error ", 0), 0u);
    ModbusClient client(sim);
    ASSERT_TRUE(client.Connect());
    // Record type 5 now commits after its 250 delay and is counted.
    EXPECT_EQ(SendRecord(client.ctx, { 1, 2, 3 }, 5, Mistake::None), 0);
    EXPECT_EQ(sim.Status("records"), "1");
}

TEST(SimServer, FaultsShapeTheReplies)
{
    enum class Expect { Whole, Trickled, Cut5, Exception6, Dropped, Silent, Refused, DroppedOnceThenWhole };
    const struct {
        const char* fault;
        bool atRunTime;
        Expect expect;
    } rows[] = {
        { "delay 300", false, Expect::Whole },
        { "trickle 30", false, Expect::Trickled },
        { "trickle 30", true, Expect::Trickled },
        { "cut 5", false, Expect::Cut5 },
        { "exception 6", true, Expect::Exception6 },
        { "drop", false, Expect::Dropped },
        { "silence", true, Expect::Silent },
        { "refuse", false, Expect::Refused },
        { "refuse", true, Expect::Refused },
        { "drop count 1", true, Expect::DroppedOnceThenWhole },
        { "none", true, Expect::Whole },
    };
    // Reads five input registers from 0x2503 with transaction 7. The reply values match the
    // empty-password registers, since no password is set here.
    const auto request = Hex("00 07 00 00 00 06 01 04 25 03 00 05");
    const auto reply = Hex("00 07 00 00 00 0D 01 04 0A 5C 3E 91 0A D7 62 B4 18 EF 27");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.fault) + (row.atRunTime ? " (command)" : " (flag)"));
        std::vector<std::string> args;
        if (!row.atRunTime)
            args = { "--fault", row.fault };
        SimProcess sim(args, false);
        ASSERT_TRUE(sim.Started()) << sim.Output();
        if (row.atRunTime) {
            ASSERT_EQ(sim.Control(std::string("fault ") + row.fault), "ok");
        }

        int error = 0;
        int fd = ConnectTcp(sim.Host(), sim.ModbusPort(), &error);
        // "refuse" closes the listener, and "fault none" must open it again.
        if (row.expect == Expect::Refused) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error, ECONNREFUSED);
            ASSERT_EQ(sim.Control("fault none"), "ok");
            fd = ConnectTcp(sim.Host(), sim.ModbusPort(), &error);
            EXPECT_GE(fd, 0) << "listening again after \"fault none\"";
            if (fd >= 0)
                close(fd);
            continue;
        }
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, request));
        bool closed = false;
        std::vector<size_t> chunks;
        // Where the whole reply or a close must come, a long limit costs
        // nothing and keeps a loaded machine from failing the delayed reply;
        // only the short replies and the silence wait out the short one.
        const bool endsByItself = row.expect == Expect::Whole || row.expect == Expect::Trickled
            || row.expect == Expect::Dropped || row.expect == Expect::DroppedOnceThenWhole;
        // chunks records the size of each read, so a trickled reply shows more than one piece.
        const auto got = ReadBytes(fd, reply.size(), endsByItself ? 10000 : 1500, &closed, &chunks);
        switch (row.expect) {
        case Expect::Whole:
            EXPECT_EQ(got, reply);
            break;
        case Expect::Trickled:
            EXPECT_EQ(got, reply);
            EXPECT_GT(chunks.size(), 1u);
            break;
        case Expect::Cut5:
            // "cut 5" sends only the first five bytes and leaves the connection open.
            EXPECT_EQ(got, std::vector<uint8_t>(reply.begin(), reply.begin() + 5));
            EXPECT_FALSE(closed);
            break;
        case Expect::Exception6:
            // Exception 6 on function 04: the function code with the high bit set, then the code,
            // length 3.
            EXPECT_EQ(got, Hex("00 07 00 00 00 03 01 84 06"));
            break;
        case Expect::Dropped:
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(closed);
            break;
        case Expect::Silent:
            EXPECT_TRUE(got.empty());
            EXPECT_FALSE(closed);
            break;
        // "drop count 1" closes the first connection, then clears itself so the next request is
        // answered in full.
        case Expect::DroppedOnceThenWhole: {
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(closed);
            close(fd);
            fd = ConnectTcp(sim.Host(), sim.ModbusPort());
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(SendAll(fd, request));
            EXPECT_EQ(ReadBytes(fd, reply.size(), 10000), reply);
            EXPECT_EQ(sim.Status("fault"), "none");
            break;
        }
        case Expect::Refused:
            break;
        }
        close(fd);
        // Every request is logged once even when a fault shaped its reply; the drop-once case
        // sends two requests.
        EXPECT_EQ(sim.FrameLog(),
            std::vector<std::string>(
                row.expect == Expect::DroppedOnceThenWhole ? 2 : 1, "00 07 00 00 00 06 01 04 25 03 00 05"));
    }
}

TEST(SimServer, ConsoleIsServedOverHttp)
{
    SimProcess sim(
        { "--name", "Hall 3", "--ip", "10.1.2.3", "--mac", "02:11:22:33:44:55", "--firmware-version", "2.1" }, false);
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const std::string status = HttpGet(sim.Host(), sim.HttpPort(), "/");
    EXPECT_EQ(status.rfind("HTTP/1.1 200", 0), 0u) << status;
    // The MAC is shown with dashes, and the version sits between tags, hence the ">2.1<" match.
    for (const char* part : { "Hall 3", "10.1.2.3", "02-11-22-33-44-55", ">2.1<", "target=\"_blank\"" })
        EXPECT_NE(status.find(part), std::string::npos) << part;
    const std::string popup = HttpGet(sim.Host(), sim.HttpPort(), "/popup");
    EXPECT_NE(popup.find("href=\"/close\""), std::string::npos);
    const std::string closing = HttpGet(sim.Host(), sim.HttpPort(), "/close");
    EXPECT_NE(closing.find("window.close()"), std::string::npos);
    EXPECT_EQ(HttpGet(sim.Host(), sim.HttpPort(), "/missing").rfind("HTTP/1.1 404", 0), 0u);
}

TEST(SimServer, AlarmsOnCommand)
{
    SimProcess sim({ "--name", "Peer A", "--ip", "10.1.2.3" });
    ASSERT_TRUE(sim.Started()) << sim.Output();
    const struct {
        const char* command;
        const char* reply;
        int type; // -1: no alarm
        uint8_t destinationLast;
    } rows[] = {
        { "alarm offline 10.9.8.7", "ok", 2, 7 },
        { "alarm online 10.9.8.6", "ok", 3, 6 },
        { "alarm warmstart", "ok", 1, 0 },
        { "alarm offline", "error alarm offline needs a destination address", -1, 0 },
        { "alarm offline 10.9.8", "error alarm offline needs a destination address", -1, 0 },
        { "alarm sometimes", "error unknown alarm: sometimes", -1, 0 },
    };
    // The cold-start alarm comes first and is taken before the table, so each row sees its own
    // alarm.
    auto cold = sim.Alarms()->Next();
    ASSERT_TRUE(cold);
    EXPECT_EQ((*cold)[1], 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(sim.Control(row.command), row.reply);
        if (row.type < 0)
            continue;
        const auto m = sim.Alarms()->Next();
        ASSERT_TRUE(m);
        // Byte 0 is 1 and byte 1 the type. The name is a NUL-terminated string from offset 9. Byte
        // 56 is the last octet of the destination, and all bytes sum to 0 mod 256.
        EXPECT_EQ((*m)[0], 1);
        EXPECT_EQ((*m)[1], row.type);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->data() + 9)), "Peer A");
        EXPECT_EQ((*m)[52], 3);
        EXPECT_EQ((*m)[56], row.destinationLast);
        EXPECT_EQ(std::accumulate(m->begin(), m->end(), 0u) % 256, 0u);
    }
    // The count is the cold start plus the three accepted commands; refused commands send nothing.
    EXPECT_EQ(sim.Status("alarms"), "4");
}

TEST(SimServer, ControlChannelRefusesBadCommands)
{
    SimProcess sim({}, false);
    ASSERT_TRUE(sim.Started()) << sim.Output();
    // An 11-character password is one too many. The simulator was started without alarm settings,
    // so it has no alarm host.
    const std::pair<const char*, const char*> rows[] = {
        { "fly", "error unknown command: fly" },
        { "fault fly", "error unknown fault mode: fly" },
        { "password 01234567890", "error a password has at most 10 characters" },
        { "alarm offline 10.0.0.1", "error no alarm host configured" },
    };
    for (const auto& [command, reply] : rows)
        EXPECT_EQ(sim.Control(command), reply) << command;
    // Refused commands leave the simulator running.
    EXPECT_EQ(sim.Status("state"), "up");
}

TEST(SimServer, BadFlagsAreRefused)
{
    // Each row must make the simulator exit with status 2. --manage-interface given alone is
    // refused; the namespace test passes it together with --interface.
    const std::vector<std::string> rows[] = {
        { "--password", "01234567890" },
        { "--ip", "1.2.3" },
        { "--mac", "02:00:00:00:00" },
        { "--fault", "fly" },
        { "--port", "70000" },
        { "--manage-interface" },
    };
    for (const auto& row : rows) {
        std::string joined;
        for (const auto& a : row)
            joined += a + " ";
        SCOPED_TRACE(joined);
        std::string out;
        EXPECT_EQ(RunSimToRefusal(row, &out), 2) << out;
    }
}
