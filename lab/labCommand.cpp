// twl-lab: lab.sh's commands over lab::LabNet (see lab/README.md).
//
//   twl-lab up [N] | down [ID] | run [--devices N] -- CMD ARGS... | list | sweep
//   options: --plan FILE, --device LINE, --second-link, --twin-link,
//            --tun-link, --fake, --bin DIR
#include "lab/labNet.h"
#include "lab/labPlan.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kUsageExitCode = 2;
constexpr const char* kUsage = "usage: lab.sh up [N] | down [ID] | run [--devices N] -- CMD... | list | sweep";

[[noreturn]] void Die(const std::string& why)
{
    std::cerr << "lab.sh: " << why << std::endl;
    std::exit(kUsageExitCode);
}

struct Options {
    std::vector<std::string> words; // the command and its operands
    std::vector<std::string> command; // after --
    std::string count = "5";
    std::string planFile;
    std::vector<std::string> deviceLines;
    lab::HostLinks links;
    lab::DeviceRun run;
};

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const auto value = [&] {
            if (i + 1 >= argc)
                Die(word + " needs a value");
            return std::string(argv[++i]);
        };
        if (word == "--fake")
            o.run.fake = true;
        else if (word == "--bin")
            o.run.binDir = value();
        else if (word == "--devices")
            o.count = value();
        else if (word == "--plan")
            o.planFile = value();
        else if (word == "--device")
            o.deviceLines.push_back(value());
        else if (word == "--second-link")
            o.links.second = true;
        else if (word == "--twin-link")
            o.links.twin = true;
        else if (word == "--tun-link")
            o.links.notEthernet = true;
        else if (word == "--") {
            o.command.assign(argv + i + 1, argv + argc);
            break;
        } else
            o.words.push_back(word);
    }
    return o;
}

// The plan file's lines, then the --device lines; else N default devices.
lab::Plan MakePlan(const Options& o)
{
    std::vector<std::string> lines;
    if (!o.planFile.empty()) {
        std::ifstream file(o.planFile);
        if (!file)
            Die("no plan file " + o.planFile);
        for (std::string line; std::getline(file, line);) {
            const auto first = line.find_first_not_of(" \t\r");
            if (first != std::string::npos && line[first] != '#')
                lines.push_back(line);
        }
    }
    lines.insert(lines.end(), o.deviceLines.begin(), o.deviceLines.end());
    lab::Plan plan;
    if (o.planFile.empty() && o.deviceLines.empty()) {
        const bool number
            = !o.count.empty() && o.count.size() < 4 && o.count.find_first_not_of("0123456789") == std::string::npos;
        if (!number || std::stoi(o.count) > lab::kMaxDevices)
            Die("device count 0.." + std::to_string(lab::kMaxDevices));
        for (int k = 1; k <= std::stoi(o.count); ++k)
            plan.push_back(lab::DefaultDevice(k));
        return plan;
    }
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::string error;
        const std::optional<lab::DeviceSpec> spec = lab::ParsePlanLine(lines[k], &error);
        if (!spec)
            Die("device " + std::to_string(k + 1) + ": " + error);
        if (spec->kind == lab::Kind::SecondLink && !o.links.second)
            Die("device " + std::to_string(k + 1) + ": kind second needs --second-link");
        plan.push_back(*spec);
    }
    if (plan.size() > std::size_t(lab::kMaxDevices))
        Die("at most " + std::to_string(lab::kMaxDevices) + " devices");
    return plan;
}

// The program's own folder: the device programs are built beside it.
std::string OwnFolder()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    const std::string exe(path, std::size_t(n));
    return exe.substr(0, exe.rfind('/'));
}

std::vector<std::string> LabIds()
{
    std::vector<std::string> ids;
    if (DIR* dir = ::opendir(lab::kStateRoot)) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::string(entry->d_name).rfind("twl", 0) == 0)
                ids.push_back(entry->d_name);
        }
        ::closedir(dir);
    }
    return ids;
}

std::string StateFile(const std::string& id, const char* name)
{
    return std::string(lab::kStateRoot) + "/" + id + "/" + name;
}

std::string FirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

void TakeDown(const std::string& id)
{
    if (lab::RemoveLab(id))
        std::cerr << "lab " << id << " down" << std::endl;
}

void Sweep()
{
    for (const std::string& id : lab::SweepOrphans())
        std::cerr << "lab.sh: removed lab " << id << ", its owner is gone" << std::endl;
}

// A signal while the lab comes up ends the program at once: the lab's
// watchdog removes what was made. Once it is up, the signal is taken in
// turn (signalPipe), the lab taken down and the exit code 128 + signal.
volatile sig_atomic_t labUp = 0;
int signalPipe[2] = { -1, -1 };

void OnSignal(int sig)
{
    // Children end while the lab comes up too (the ip tool's runs).
    if (sig == SIGCHLD && !labUp)
        return;
    if (!labUp)
        ::_exit(128 + sig);
    // The code it interrupts may be about to read errno.
    const int saved = errno;
    const char byte = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void CatchSignals()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        Die("no pipe");
    struct sigaction action { };
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGCHLD })
        ::sigaction(sig, &action, nullptr);
}

// The one write that whoever watches for it reads with the devices.
void SayUp(const lab::LabNet& net)
{
    std::string devices;
    std::ifstream list(net.StateDir() + "/devices");
    for (std::string line; std::getline(list, line);)
        devices += "  " + line + "\n";
    const std::string text = "lab " + net.Prefix() + " up: host namespace " + net.HostNamespace() + " ("
        + lab::kHostAddress + "/24), " + std::to_string(net.Devices().size()) + " device(s):\n" + devices;
    lab::WriteAll(STDERR_FILENO, text);
}

int Up(const Options& o, const lab::Plan& plan)
{
    std::string id;
    {
        lab::LabNet net(lab::ProgramLife::WithLab);
        id = net.Prefix();
        if (net.BringUp(plan, o.links, o.run) && net.LeaveUp()) {
            labUp = 1;
            SayUp(net);
            std::cout << id << std::endl;
            return 0;
        }
        std::cerr << "lab.sh: " << net.Error() << std::endl;
    }
    std::cerr << "lab " << id << " down" << std::endl;
    return kUsageExitCode;
}

int Run(const Options& o, const lab::Plan& plan)
{
    int code = 0;
    std::string id;
    {
        lab::LabNet net;
        id = net.Prefix();
        if (!net.BringUp(plan, o.links, o.run)) {
            std::cerr << "lab.sh: " << net.Error() << std::endl;
            code = kUsageExitCode;
        } else {
            labUp = 1;
            SayUp(net);
            ::setenv("LAB_ID", id.c_str(), 1);
            ::setenv("LAB_HOST_NS", net.HostNamespace().c_str(), 1);
            ::setenv("LAB_DEVICES", (net.StateDir() + "/devices").c_str(), 1);
            ::setenv("LAB_PLAN", (net.StateDir() + "/plan").c_str(), 1);
            // As `ip netns exec` runs it: the namespace's own /sys and /etc/hosts.
            std::vector<std::string> argv { lab::IpTool(), "netns", "exec", net.HostNamespace() };
            argv.insert(argv.end(), o.command.begin(), o.command.end());
            const pid_t command = net.StartWithOutput(net.HostNamespace(), argv, {});
            if (command < 0) {
                std::cerr << "lab.sh: " << net.Error() << std::endl;
                code = kUsageExitCode;
            }
            while (command > 0) {
                char sig = 0;
                if (::read(signalPipe[0], &sig, 1) == 1 && sig != SIGCHLD) {
                    code = 128 + sig;
                    break;
                }
                int status = 0;
                if (::waitpid(command, &status, WNOHANG) == command) {
                    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    break;
                }
                pollfd wake { signalPipe[0], POLLIN, 0 };
                ::poll(&wake, 1, -1);
            }
            // The command's own children too: the lab goes whole.
            net.StopEverythingInside();
        }
    }
    std::cerr << "lab " << id << " down" << std::endl;
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    Options o = Parse(argc, argv);
    if (o.words.empty())
        Die(kUsage);
    const std::string reason = lab::UnavailableReason();
    if (!reason.empty())
        Die(reason);
    if (o.run.binDir.empty())
        o.run.binDir = std::getenv("TWL_BIN_DIR") ? std::getenv("TWL_BIN_DIR") : OwnFolder();
    // Absolute, as the devices' command lines then show where they came from.
    std::error_code ignored;
    o.run.binDir = std::filesystem::absolute(o.run.binDir, ignored).string();
    // A device's output is kept in its log, as nobody reads it here, and a
    // lab left up outlives this program.
    o.run.logs = true;
    const std::string& what = o.words[0];
    if (what == "up" || what == "run") {
        if (what == "up" && o.words.size() >= 2)
            o.count = o.words[1];
        if (what == "run" && o.command.empty())
            Die("run needs -- CMD...");
        const lab::Plan plan = MakePlan(o);
        CatchSignals();
        Sweep();
        return what == "up" ? Up(o, plan) : Run(o, plan);
    }
    if (what == "down") {
        if (o.words.size() >= 2) {
            TakeDown(o.words[1]);
            return 0;
        }
        // Only labs left up by "up": a lab of a running "run" belongs to it.
        for (const std::string& id : LabIds()) {
            if (FirstLine(StateFile(id, "owner")) == lab::kLeftUp)
                TakeDown(id);
        }
        return 0;
    }
    if (what == "list") {
        for (const std::string& id : LabIds()) {
            std::cout << id << "\n";
            std::ifstream devices(StateFile(id, "devices"));
            for (std::string line; std::getline(devices, line);)
                std::cout << "  " << line << "\n";
        }
        return 0;
    }
    if (what == "sweep") {
        Sweep();
        return 0;
    }
    Die("unknown command " + what);
}
