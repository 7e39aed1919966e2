// Plan lines as people write them (lab.sh --plan, --device): what each
// becomes, and that a line that is not one is refused with its reason,
// never half taken and never run.
#include "lab/labPlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One accepted line and the fields it must produce; members left out of a row's initializer
// default to empty, so a row lists only what its line sets.
struct Taken {
    const char* line;
    lab::Kind kind;
    std::string address;
    std::string name;
    std::string password {};
    std::string fault {};
    std::vector<std::string> extraArgs {};
    std::string control {};
    std::string frameLog {};
};

// The rows cover a tab and doubled blanks, a double-quoted value with blanks, "-" for address and
// name, a backslash-escaped blank, a single-quoted path, and simulator settings kept in line order
// as flag and value pairs.
const Taken TakenLines[] = {
    { "same 10.77.0.11 Alpha password=abc", lab::Kind::SameSubnet, "10.77.0.11", "Alpha", "abc" },
    { "foreign  10.88.0.12\tBravo fault=\"drop fn 16 addr 0x3010 nth 2 once\" restart=500", lab::Kind::ForeignSubnet,
        "10.88.0.12", "Bravo", "", "drop fn 16 addr 0x3010 nth 2 once", { "--restart-time", "500" } },
    { "unconfigured - -", lab::Kind::Unconfigured, "", "" },
    { "shared 10.77.0.200 Delta commit-delay=3:5000 alarm-host=10.77.0.1", lab::Kind::SharedAddress, "10.77.0.200",
        "Delta", "", "", { "--commit-delay", "3:5000", "--alarm-host", "10.77.0.1" } },
    { "shared 10.77.0.200 Echo frame-log=/tmp/echo.frames control='/tmp/e cho.sock'", lab::Kind::SharedAddress,
        "10.77.0.200", "Echo", "", "", {}, "/tmp/e cho.sock", "/tmp/echo.frames" },
    { "second 10.66.0.20 'Fox trot' password=a\\ b", lab::Kind::SecondLink, "10.66.0.20", "Fox trot", "a b" },
};

TEST(LabPlan, LinesBecomeDevices)
{
    for (const Taken& t : TakenLines) {
        SCOPED_TRACE(t.line);
        std::string error;
        const std::optional<lab::DeviceSpec> spec = lab::ParsePlanLine(t.line, &error);
        // The assertion inside the loop ends the whole test at the first refused line, printing
        // its error under the line's trace.
        ASSERT_TRUE(spec) << error;
        EXPECT_EQ(spec->kind, t.kind);
        EXPECT_EQ(spec->address, t.address);
        EXPECT_EQ(spec->name, t.name);
        EXPECT_EQ(spec->password, t.password);
        EXPECT_EQ(spec->fault, t.fault);
        EXPECT_EQ(spec->extraArgs, t.extraArgs);
        EXPECT_EQ(spec->control, t.control);
        EXPECT_EQ(spec->frameLog, t.frameLog);
    }
}

TEST(LabPlan, LinesThatAreNotDevicesAreRefusedWithTheirReason)
{
    // Each reason is looked for as a substring, because the error text also carries the line or
    // the offending word.
    const struct {
        const char* line;
        const char* reason;
    } rows[] = {
        { "same 10.77.0.11", "needs KIND ADDRESS NAME" },
        { "router 10.77.0.11 Alpha", "unknown kind router" },
        { "same 10.77.0.x Alpha", "bad address 10.77.0.x" },
        { "same 10.77.0.11/24 Alpha", "bad address" },
        { "same 10.77.0.11 Alpha colour=red", "unknown setting colour=red" },
        { "same 10.77.0.11 Alpha password", "unknown setting password" },
        { "same 10.77.0.11 \"Alpha", "a quote is left open" },
        // Shell syntax is only words here: nothing of it runs.
        { "same 10.77.0.11 Alpha $(touch /tmp/twl-plan-ran)", "unknown setting $(touch" },
        { "same 10.77.0.11 Alpha;reboot x", "unknown setting x" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        std::string error;
        EXPECT_FALSE(lab::ParsePlanLine(row.line, &error));
        // Checked even though the line was refused: an empty error fails here too, since the
        // reason texts are not empty.
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
    }
}

TEST(LabPlan, DefaultDevicesGoRoundTheKindsOneAddressUpPerRound)
{
    // Rows 4 and 5 show the shared pair on one address, row 6 the first kind one address up, and
    // row 250 the last device of a full lab.
    const struct {
        int k;
        lab::Kind kind;
        const char* address;
    } rows[] = {
        { 1, lab::Kind::SameSubnet, "10.77.0.11" },
        { 2, lab::Kind::ForeignSubnet, "10.88.0.12" },
        { 3, lab::Kind::Unconfigured, "" },
        { 4, lab::Kind::SharedAddress, "10.77.0.200" },
        { 5, lab::Kind::SharedAddress, "10.77.0.200" },
        { 6, lab::Kind::SameSubnet, "10.77.0.12" },
        { 250, lab::Kind::SharedAddress, "10.77.0.249" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.k);
        const lab::DeviceSpec spec = lab::DefaultDevice(row.k);
        EXPECT_EQ(spec.kind, row.kind);
        EXPECT_EQ(spec.address, row.address);
        // No default device has a name, so the DeviceSpec default is expected.
        EXPECT_EQ(spec.name, "");
    }
}

} // namespace
