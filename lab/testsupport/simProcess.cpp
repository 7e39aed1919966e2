/*
 * Starts twinlane-sim with system-chosen ports, optionally sending alarms to an AlarmCatcher, and
 * learns those ports from a ready file it writes. Tests send it one-line commands over a Unix
 * control socket and parse its status line. Its output and frame log are read from files in a
 * temporary directory. The destructor stops it and fails the test if a started simulator had
 * already exited or ended with a nonzero status.
 */
#include "lab/testsupport/simProcess.h"

#include "lab/testsupport/testEnv.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace twltest {

int RunSimToRefusal(const std::vector<std::string>& flags, std::string* output)
{
    // The caller's flags come after these, so they may override them.
    std::vector<std::string> args { "--port", "0", "--http-port", "-1" };
    args.insert(args.end(), flags.begin(), flags.end());
    return RunProgram(BinDir() + "/twinlane-sim", args, output);
}

SimProcess::SimProcess(std::vector<std::string> extraArgs, bool withAlarms)
{
    std::vector<std::string> args { "--bind", m_host, "--port", "0", "--http-port", "0", "--ready-file",
        m_dir.File("ready"), "--control", m_dir.File("control"), "--frame-log", m_dir.File("frames") };
    if (withAlarms) {
        m_alarms = std::make_unique<AlarmCatcher>(m_host);
        args.insert(args.end(), { "--alarm-host", m_host, "--alarm-port", std::to_string(m_alarms->Port()) });
    }
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // Later flags win, so extra arguments may override the ports and address.
    for (size_t i = 0; i + 1 < extraArgs.size(); ++i)
        if (extraArgs[i] == "--bind")
            m_host = extraArgs[i + 1];
    if (!m_process.Start(BinDir() + "/twinlane-sim", args, m_dir.File("output")))
        return;
    const std::string ready = m_dir.File("ready");
    // If the process exits without writing the file, the line stays empty and m_started is not
    // set, so the destructor adds no failure.
    WaitFor([&] { return std::filesystem::exists(ready) || !m_process.Running(); });
    std::ifstream in(ready);
    std::string line;
    std::getline(in, line);
    // The line reads, for example, "modbus=40123 http=40124"; both numbers must parse.
    if (sscanf(line.c_str(), "modbus=%d http=%d", &m_modbusPort, &m_httpPort) == 2)
        m_started = true;
}

SimProcess::~SimProcess()
{
    // A clean end also means no sanitizer report at exit.
    const bool wasRunning = m_process.Running();
    const int rc = m_process.Stop();
    if (m_started && (!wasRunning || rc != 0))
        ADD_FAILURE() << "twinlane-sim did not end cleanly (" << rc << "):\n" << Output();
}

std::string SimProcess::Output() const
{
    std::ifstream in(const_cast<TempDir&>(m_dir).File("output"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string SimProcess::Control(const std::string& command) const
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    const std::string path = const_cast<TempDir&>(m_dir).File("control");
    std::memcpy(a.sun_path, path.c_str(), path.size());
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string line = command + "\n";
        (void)!write(fd, line.data(), line.size());
        std::vector<uint8_t> bytes;
        for (;;) {
            char c;
            pollfd p { fd, POLLIN, 0 };
            // Reads one byte at a time up to the newline, which is dropped. Ten seconds of
            // silence, end of stream or a read error ends the reply with what has arrived.
            if (poll(&p, 1, 10000) <= 0 || read(fd, &c, 1) != 1 || c == '\n')
                break;
            reply += c;
        }
    }
    close(fd);
    return reply;
}

std::string SimProcess::Status(const std::string& key) const
{
    const std::string line = Control("status");
    const std::string needle = " " + key + "=";
    const size_t at = line.find(needle);
    // A key missing from the status line gives "?".
    if (at == std::string::npos)
        return "?";
    const size_t from = at + needle.size();
    // The name value always runs to the end of the line.
    if (key == "name")
        return line.substr(from);
    // A value (a fault plan) may hold blanks: it ends where the next key starts.
    for (size_t blank = line.find(' ', from); blank != std::string::npos; blank = line.find(' ', blank + 1)) {
        size_t end = blank + 1;
        while (end < line.size() && (std::islower(static_cast<unsigned char>(line[end])) || line[end] == '-'))
            ++end;
        // A word of lowercase letters and hyphens followed by '=' marks the next key. For example,
        // in " plan=drop 3 state=up" the "3" is not such a word, so plan's value is "drop 3".
        if (end > blank + 1 && end < line.size() && line[end] == '=')
            return line.substr(from, blank - from);
    }
    return line.substr(from);
}

bool SimProcess::WaitUp(int limitMs) const
{
    return WaitFor([this] { return Status("state") == "up"; }, limitMs);
}

std::vector<std::string> SimProcess::FrameLog() const
{
    std::ifstream in(const_cast<TempDir&>(m_dir).File("frames"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace twltest
