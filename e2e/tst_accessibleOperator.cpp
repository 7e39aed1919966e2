// TwinlaneAdmin as an operator who works it by keyboard and screen reader:
// the program itself, started as the operator (a member of the group
// twinlane, the web engine's sandbox on) in a lab's host namespace, driven
// over AT-SPI by accessibleMainPath.py on an X display and session bus of
// its own: the server tree read, a server's menu opened by the Menu key, the
// server restarted, the message read, the program closed by keyboard.
#include "lab/labNet.h"
#include "lab/testsupport/operatorUser.h"
#include "lab/testsupport/testSkip.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string unavailable;
TOperatorSetup setup;
std::string programDir; // a copy of the program's folder every user can reach

constexpr int kPathLimitMs = 240000; // the whole path, on a loaded machine

// The lines of a child's output until it ends (bounded), and its status.
struct TRun {
    std::vector<std::string> lines;
    bool ended = false;
    int status = 0;
};

TRun Collect(pid_t pid, int fd)
{
    TRun run;
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPathLimitMs);
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd pfd { fd, POLLIN, 0 };
        if (left <= 0 || ::poll(&pfd, 1, int(left)) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, std::size_t(n));
    }
    ::close(fd);
    // Its output ends as it ends; what holds the pipe may outlive it briefly.
    run.ended = WaitFor([&] { return ::waitpid(pid, &run.status, WNOHANG) == pid; });
    if (!run.ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &run.status, 0);
    }
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        run.lines.push_back(line);
    return run;
}

// What the program may add and must remove: every route, every static
// neighbour entry (the entries the kernel learns come and go with traffic).
std::string Written()
{
    return Output("ip -4 route show table all; ip -4 neigh show nud permanent");
}

std::vector<std::string> With(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l.substr(prefix.size()));
    return out;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

} // namespace

TEST(AccessibleOperator, MainPathByKeyboardAndScreenReader)
{
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    lab::LabNet net;
    lab::Plan plan { { lab::Kind::SameSubnet, "10.77.0.11", "Alpha" },
        { lab::Kind::ForeignSubnet, "10.88.0.12", "Bravo" } };
    ASSERT_TRUE(net.BringUp(plan)) << net.Error();
    const std::string host = net.HostNamespace();
    const std::string before = net.RunIn(host, [] { return Written(); }).value_or("?");
    const lab::Device& alpha = net.Devices().at(0);
    const std::size_t framesBefore = Output("cat " + alpha.frameLog).size();

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const std::string settings = setup.directory + "/machine-" + std::to_string(::getpid()) + ".ini";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int fd = ::open(("/run/netns/" + host).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0 || !lab::InLabNamespace())
            ::_exit(125);
        if (!setup.Become(setup.operatorUser, true))
            ::_exit(126);
        for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QTWEBENGINE_DISABLE_SANDBOX",
                 "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM", "AT_SPI_BUS_ADDRESS" })
            ::unsetenv(name);
        const std::string& runtime = setup.operatorUser.runtime;
        ::setenv("HOME", runtime.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (runtime + "/config").c_str(), 1);
        ::setenv("KORVEL_MACHINE_SETTINGS", settings.c_str(), 1);
        ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
        ::dup2(out[1], STDOUT_FILENO);
        const std::string script = programDir + "/accessibleMainPath.py";
        const std::string program = programDir + "/TwinlaneAdmin";
        const char* argv[] = { "/usr/bin/python3", script.c_str(), program.c_str(), alpha.address.c_str(), nullptr };
        ::execv(argv[0], const_cast<char**>(argv));
        ::_exit(127);
    }
    ::close(out[1]);
    const TRun run = Collect(pid, out[0]);
    const std::string all = Joined(run.lines);
    ASSERT_TRUE(run.ended) << "the path did not end in time\n" << all;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << all;
    EXPECT_EQ(With(run.lines, "error "), std::vector<std::string> {}) << all;

    // The tree as a screen reader reads it, every control named.
    const std::vector<std::string> nodes = With(run.lines, "node ");
    ASSERT_EQ(nodes.size(), 6u) << all;
    EXPECT_EQ(nodes[0], "Host : [10.77.0.1]");
    EXPECT_EQ(std::vector<std::string>(nodes.begin() + 1, nodes.end()),
        (std::vector<std::string> { "Twinlane", "10.77.0.11", "Q6120", "10.88.0.12", "Q6120" }));
    EXPECT_EQ(With(run.lines, "unnamed "), std::vector<std::string> {}) << all;
    // Keys chose the server, the Menu key opened its menu, Restart System ran.
    EXPECT_EQ(With(run.lines, "selected "), std::vector<std::string> { "Q6120 under 10.77.0.11" }) << all;
    EXPECT_EQ(With(run.lines, "menu "), std::vector<std::string> { "Restart System|Reset to Default|Delete Module" })
        << all;
    EXPECT_EQ(With(run.lines, "message "),
        (std::vector<std::string> { "I/O server restarted successfully...", "Exit TwinlaneAdmin, Are you sure?" }))
        << all;
    EXPECT_EQ(With(run.lines, "exit "), std::vector<std::string> { "0" }) << all;
    // The server got the restart request.
    const std::string frames = Output("cat " + alpha.frameLog).substr(framesBefore);
    EXPECT_NE(frames.find(" 08 00 01 FF 00"), std::string::npos) << frames;
    // Closed in order: its routes and entries are gone.
    EXPECT_EQ(net.RunIn(host, [] { return Written(); }).value_or("?"), before);
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (const char* needed : { "/usr/bin/python3", "/usr/bin/Xvfb", "/usr/bin/dbus-run-session" })
        if (::access(needed, X_OK) != 0)
            unavailable = std::string("no ") + needed;
    if (unavailable.empty() && Run("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null") != 0)
        unavailable = "no python3-pyatspi (AT-SPI for Python)";
    if (unavailable.empty() && ::access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0)
        unavailable = "no at-spi2-core (the accessibility bus)";
    if (unavailable.empty())
        unavailable = setup.Make();
    if (unavailable.empty()) {
        // The program with the files it expects beside it, and the driver.
        const char* bin = std::getenv("TWL_BIN_DIR");
        const char* source = std::getenv("TWL_SOURCE_DIR");
        programDir = setup.directory + "/bin";
        if (!bin || !source
            || Run("cp -a " + std::string(bin) + " " + programDir + " && cp " + source + "/e2e/accessibleMainPath.py "
                   + programDir + "/ && chmod -R a+rX " + programDir)
                != 0)
            unavailable = "could not copy the program";
    }
    const int result = twltest::RunAllTests();
    setup.Remove();
    return result;
}
