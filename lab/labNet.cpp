/*
 * Builds a throwaway network lab out of Linux network namespaces: a bridge namespace holding br0
 * and br1, a host namespace, and one namespace per device, joined by veth pairs, all made by
 * running the ip tool in batch mode. LabNet's constructor picks a free "twl…" prefix, makes a
 * state folder and forks a watchdog child; every namespace, process and the state folder is
 * announced to it over a pipe as "N"/"n", "P"/"p" and "S" lines. When the pipe closes, the
 * watchdog removes whatever is still announced, so a killed owner leaves nothing behind; "F"
 * empties that set for a lab left up. BringUp builds the lab, starts each device program inside
 * its namespace and waits until each is ready. RemoveLab and SweepOrphans later tear labs down
 * from the state folder's "namespaces" and "owner" files.
 */
#include "lab/labNet.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lab {

// Returns the first executable among four fixed locations, or nullptr when none is found; every
// caller checks for nullptr before building a command line.
const char* IpTool()
{
    for (const char* path : { "/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip" }) {
        if (::access(path, X_OK) == 0)
            return path;
    }
    return nullptr;
}

namespace {

// Every lab namespace, ours or lab.sh's, is named "twl...".
constexpr const char* kNamePrefix = "twl";

// The file that `ip netns add` leaves for a named namespace; its device and inode identify the
// namespace in setns and in the stat comparisons below.
std::string NamespacePath(const std::string& name)
{
    return "/run/netns/" + name;
}

// What `ip netns delete` does, but safe to call from a dying process: the
// namespace goes once its last process has left.
void DeleteNamespaceFile(const std::string& name)
{
    // The lazy unmount and the unlink ignore their results, so calling this for a namespace that
    // is already gone does nothing harmful.
    const std::string path = NamespacePath(name);
    ::umount2(path.c_str(), MNT_DETACH);
    ::unlink(path.c_str());
    // Its hosts file, as lab.sh and BringUp write it.
    std::error_code ignored;
    std::filesystem::remove_all("/etc/netns/" + name, ignored);
}

// In a child that entered the namespace: what `ip netns exec` does for the
// namespace's own hosts file, so that devices are found by name.
void UseNamespaceHosts(const std::string& ns)
{
    // When there is no hosts file, or no private mount namespace can be made, the child keeps the
    // machine's /etc/hosts. MS_SLAVE|MS_REC stops the bind mount from spreading back into the
    // machine's mount namespace.
    const std::string hosts = "/etc/netns/" + ns + "/hosts";
    if (::access(hosts.c_str(), R_OK) != 0 || ::unshare(CLONE_NEWNS) != 0)
        return;
    ::mount(nullptr, "/", nullptr, MS_SLAVE | MS_REC, nullptr);
    ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr);
}

} // namespace

// Loops over short writes and retries on EINTR; for example, 10000 bytes written 4096 at a time go
// on from offset 4096, then 8192. Returns false on an error or a zero-byte write.
bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

namespace {

// Reads to end of file; an error other than EINTR ends the loop the same way, returning whatever
// had been read so far.
std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, std::size_t(n));
    }
}

// Moves only the calling thread's network namespace. Fails when the namespace file is gone, for
// example after DeleteNamespaceFile.
bool EnterNamespace(const std::string& ns)
{
    const int fd = ::open(NamespacePath(ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

// Runs a program to its end; returns its exit code (-1 when it did not exit
// normally) and what it wrote to standard error.
int RunTool(const std::vector<std::string>& argv, const std::string& input, std::string* errorText)
{
    // Both pipes are close-on-exec; the child's dup2 copies on descriptors 0–2 survive exec, while
    // the originals do not.
    int in[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return -1;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The child sends stdout and stderr into the same pipe, so errorText holds both. Exit code 127
    // means that exec failed.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::dup2(err[1], STDOUT_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(err[1]);
    // Closing the write end after the input gives the tool end of file on stdin, which is what
    // ends `ip -batch -`.
    if (pid > 0)
        WriteAll(in[1], input);
    ::close(in[1]);
    // The parent has already closed its copy of err[1], so this read ends once the child closes
    // its side or exits.
    const std::string text = ReadAll(err[0]);
    ::close(err[0]);
    if (pid < 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (errorText)
        *errorText = text;
    // A tool killed by a signal counts as -1, like a fork failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each device gets this long to become ready, counted from the moment the device before it
// finished waiting.
constexpr int kDeviceReadyLimitMs = 60000;
// Total time Control waits for a reply line.
constexpr int kControlReplyLimitMs = 20000;
// Devices get /24 addresses on their own eth0.
constexpr int kHostPrefixLength = 24;
// Bridge index for the second link (br1); index 0 (br0) carries the host's eth0, eth2 and the
// other devices.
constexpr int kSecondBridge = 1;
// lab.sh's and ours: "ip netns exec NS" shows kNetnsEtc/NS/hosts as /etc/hosts.
constexpr const char* kNetnsEtc = "/etc/netns";

// The start time of a process (clock ticks since boot), empty when there is
// no such process: with the pid it names one process for good.
std::string StartTimeOf(pid_t pid)
{
    // The command name in parentheses may itself hold spaces or ')', so fields are counted from
    // the last ')'. The first word after it is field 3, the state, and the loop returns the word
    // it reads as field 22. An empty result means the stat file could not be read.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Fields after the name start at the third; the start time is the 22nd.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22)
            return field;
    }
    return {};
}

// "PID START" of a living process, or a word (lab.sh's "up") naming no
// process: only a dead owner's lab may be removed.
bool OwnerGone(const std::string& owner)
{
    // For an owner line "1234 98765" the lab counts as gone when process 1234 no longer exists or
    // has a start time other than 98765, as with a reused pid. A line that does not parse as a pid
    // and start time, like lab.sh's "up", is never gone, so such labs are not swept.
    std::istringstream in(owner);
    long pid = 0;
    std::string start;
    if (!(in >> pid >> start) || pid <= 0)
        return false;
    return StartTimeOf(pid_t(pid)) != start;
}

// Every process whose network namespace is the named one.
std::vector<pid_t> ProcessesIn(const std::string& ns)
{
    // A process belongs to the namespace when its /proc/PID/ns/net has the same device and inode
    // as the namespace file. Non-numeric /proc entries and processes whose link cannot be read are
    // skipped; an empty list comes back when the namespace file is missing.
    std::vector<pid_t> pids;
    struct stat target { };
    if (::stat(NamespacePath(ns).c_str(), &target) != 0)
        return pids;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return pids;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        struct stat st { };
        if (::stat(("/proc/" + std::string(entry->d_name) + "/ns/net").c_str(), &st) == 0 && st.st_dev == target.st_dev
            && st.st_ino == target.st_ino)
            pids.push_back(pid_t(pid));
    }
    ::closedir(dir);
    return pids;
}

std::string OwnerLine()
{
    // Written in the "PID START" form that OwnerGone reads back.
    return std::to_string(::getpid()) + " " + StartTimeOf(::getpid());
}

// SIGTERM to every process inside the namespaces but this one, SIGKILL to
// those still there after two seconds: all of them were started there by the
// lab, and none of anyone else's can be among them.
void StopProcessesIn(const std::vector<std::string>& namespaces)
{
    // Rescanned on every round, as processes exit and new ones may appear; this process itself is
    // never signalled.
    const auto inside = [&] {
        std::vector<pid_t> pids;
        for (const std::string& ns : namespaces) {
            for (pid_t pid : ProcessesIn(ns)) {
                if (pid != ::getpid())
                    pids.push_back(pid);
            }
        }
        return pids;
    };
    std::vector<pid_t> left = inside();
    for (pid_t pid : left)
        ::kill(pid, SIGTERM);
    // Checks every 50 ms for up to two seconds before the remaining processes get SIGKILL.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!left.empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = inside();
    }
    for (pid_t pid : left)
        ::kill(pid, SIGKILL);
}

// The namespaces a lab's state folder lists, in the order they were made.
std::vector<std::string> ListedNamespaces(const std::string& stateDir)
{
    // Only lines that start with the lab prefix and hold no '/' are kept, so a name joined to
    // /run/netns/ or /etc/netns/ stays inside that folder.
    std::vector<std::string> namespaces;
    std::ifstream list(stateDir + "/namespaces");
    for (std::string ns; std::getline(list, ns);) {
        if (ns.rfind(kNamePrefix, 0) == 0 && ns.find('/') == std::string::npos)
            namespaces.push_back(ns);
    }
    return namespaces;
}

// The last lines of a device's log, for the reason it failed.
std::string LogTail(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::string tail;
    for (std::size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i)
        tail += (tail.empty() ? "" : " / ") + lines[i];
    return tail;
}

// Exact whole-line match; the file is read again from the start on each call, so lines appended
// since the last call are seen.
bool HasLine(const std::string& path, const std::string& text)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line == text)
            return true;
    }
    return false;
}

// A name a resolver takes, for the hosts file.
bool HostName(const std::string& name)
{
    // The name must start with a letter or digit and may then hold only letters, digits, '-' and
    // '.'; BringUp leaves other names out of the hosts file.
    return !name.empty() && std::isalnum(static_cast<unsigned char>(name[0]))
        && std::all_of(name.begin(), name.end(),
            [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'; });
}

// The watchdog: a child that learns from its parent what the lab holds and,
// when the parent is gone (its pipe closes), removes whatever is left.
[[noreturn]] void Watch(int in)
{
    // Ignoring these signals keeps the watchdog alive when a Ctrl-C or hangup reaches the whole
    // process group along with its parent; it ends only on end of file on the pipe.
    for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE })
        ::signal(sig, SIG_IGN);
    std::set<std::string> namespaces;
    std::set<pid_t> pids;
    std::string stateDir;
    std::string pending;
    char buffer[1024];
    for (;;) {
        // End of file comes once every write end has closed: the owner exited or its destructor
        // closed m_watchdog.
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, std::size_t(n));
        std::size_t end;
        // An incomplete last line stays in pending until the rest of it arrives.
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // The lab is left up on purpose: nothing to remove.
            if (line == "F") {
                namespaces.clear();
                pids.clear();
                stateDir.clear();
                continue;
            }
            // Each other line is a letter, a space and an argument, hence substr(2); unknown
            // letters are ignored.
            if (line.size() < 2)
                continue;
            const std::string arg = line.substr(2);
            switch (line[0]) {
            case 'N':
                namespaces.insert(arg);
                break;
            case 'n':
                namespaces.erase(arg);
                break;
            case 'P':
                pids.insert(pid_t(std::stol(arg)));
                break;
            case 'p':
                pids.erase(pid_t(std::stol(arg)));
                break;
            case 'S':
                stateDir = arg;
                break;
            }
        }
    }
    // Processes are killed before their namespace files go, and the state folder goes last.
    for (pid_t pid : pids)
        ::kill(pid, SIGKILL);
    for (const std::string& ns : namespaces)
        DeleteNamespaceFile(ns);
    if (!stateDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(stateDir, ignored);
    }
    ::_exit(0);
}

} // namespace

bool InLabNamespace()
{
    // Compares the calling thread's network namespace with PID 1's; a match means the machine's
    // own namespace, and the answer is false.
    struct stat own {
    }, machine {};
    if (::stat("/proc/thread-self/ns/net", &own) != 0)
        return false;
    if (::stat("/proc/1/ns/net", &machine) == 0 && own.st_dev == machine.st_dev && own.st_ino == machine.st_ino)
        return false;
    // PID 1's namespace may be hidden from us (another user namespace, a
    // sandbox), so also ask for positive proof: the namespace is one of the
    // lab's named ones.
    DIR* dir = ::opendir("/run/netns");
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st { };
        if (std::strncmp(entry->d_name, kNamePrefix, std::strlen(kNamePrefix)) == 0
            && ::stat(NamespacePath(entry->d_name).c_str(), &st) == 0 && st.st_dev == own.st_dev
            && st.st_ino == own.st_ino) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

const char* KindWord(Kind kind)
{
    switch (kind) {
    case Kind::SameSubnet:
        return "same";
    case Kind::ForeignSubnet:
        return "foreign";
    case Kind::Unconfigured:
        return "unconfigured";
    case Kind::SharedAddress:
        return "shared";
    case Kind::SecondLink:
        return "second";
    }
    return "?";
}

const char* KindRole(Kind kind)
{
    switch (kind) {
    case Kind::SameSubnet:
        return "host-subnet";
    case Kind::ForeignSubnet:
        return "foreign-subnet";
    case Kind::Unconfigured:
        return "unconfigured";
    case Kind::SharedAddress:
        return "shared-address";
    case Kind::SecondLink:
        return "second-link";
    }
    return "?";
}

// The id must carry the lab prefix and hold no '/', so the path stays under kStateRoot; false when
// it is not a lab folder there. Processes are stopped first, then namespaces are deleted in
// reverse order of creation, and the folder goes last.
bool RemoveLab(const std::string& id)
{
    if (id.rfind(kNamePrefix, 0) != 0 || id.find('/') != std::string::npos)
        return false;
    const std::string path = std::string(kStateRoot) + "/" + id;
    std::error_code ignored;
    if (!std::filesystem::is_directory(path, ignored))
        return false;
    const std::vector<std::string> namespaces = ListedNamespaces(path);
    StopProcessesIn(namespaces);
    // A namespace takes its veth ends, and so the pairs, with it.
    for (auto it = namespaces.rbegin(); it != namespaces.rend(); ++it)
        DeleteNamespaceFile(*it);
    std::filesystem::remove_all(path, ignored);
    return true;
}

// All names are collected and the folder is closed before any lab is removed from it.
std::vector<std::string> SweepOrphans()
{
    std::vector<std::string> removed;
    DIR* dir = ::opendir(kStateRoot);
    if (!dir)
        return removed;
    std::vector<std::string> labs;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, kNamePrefix, std::strlen(kNamePrefix)) == 0)
            labs.push_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& id : labs) {
        std::ifstream ownerFile(std::string(kStateRoot) + "/" + id + "/owner");
        std::string owner;
        // No owner yet: a lab being made this moment.
        if (!std::getline(ownerFile, owner) || !OwnerGone(owner))
            continue;
        if (RemoveLab(id))
            removed.push_back(id);
    }
    return removed;
}

// Checks run in order: root, the ip tool, then a trial unshare in a forked child, so this
// process's own namespace is untouched. An empty string means the lab can run.
std::string UnavailableReason()
{
    if (::geteuid() != 0)
        return "the lab needs root (network namespaces, veth, bridge)";
    if (!IpTool())
        return "the lab needs the ip tool (iproute2)";
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(::unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "network namespaces can't be created here";
    return {};
}

// The prefix is "twl", the pid, "x" and a serial shared by every LabNet in this process; pid 4321
// first tries "twl4321x0", and any prefix whose state folder or -br/-host namespace exists is
// skipped for the next serial.
LabNet::LabNet(ProgramLife life)
    : m_life(life)
{
    // Whatever a killed test or script left behind goes first.
    if (::geteuid() == 0)
        SweepOrphans();
    // The pid alone may be that of a lab left up by an earlier process,
    // whose state and namespaces must not be taken over.
    static int serial = 0;
    const auto taken = [](const std::string& prefix) {
        struct stat st { };
        return ::stat((std::string(kStateRoot) + "/" + prefix).c_str(), &st) == 0
            || ::stat(NamespacePath(prefix + "-br").c_str(), &st) == 0
            || ::stat(NamespacePath(prefix + "-host").c_str(), &st) == 0;
    };
    do
        m_prefix = kNamePrefix + std::to_string(::getpid()) + "x" + std::to_string(serial++);
    while (taken(m_prefix));
    // The watchdog keeps the read end and this process the write end, so the watchdog sees end of
    // file exactly when this process stops holding it.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        Fail("watchdog pipe");
        return;
    }
    // Watch never returns, so the child never goes on into the rest of the constructor.
    m_watchdogPid = ::fork();
    if (m_watchdogPid == 0) {
        ::close(fds[1]);
        Watch(fds[0]);
    }
    ::close(fds[0]);
    if (m_watchdogPid < 0) {
        ::close(fds[1]);
        Fail("watchdog fork");
        return;
    }
    m_watchdog = fds[1];
    // The owner first, so that a sweep never takes a lab being made.
    m_stateDir = std::string(kStateRoot) + "/" + m_prefix;
    std::error_code error;
    std::filesystem::create_directories(m_stateDir, error);
    if (error) {
        Fail("cannot make " + m_stateDir + ": " + error.message());
        m_stateDir.clear();
        return;
    }
    // The owner line is written before the folder is announced to the watchdog or any namespace is
    // listed in it, so a sweep sees a living owner rather than an orphan.
    std::ofstream(m_stateDir + "/owner") << OwnerLine() << "\n";
    // From here on, the watchdog removes the state folder if this process dies.
    Tell("S " + m_stateDir);
}

// Appends one line to a state file; does nothing when the constructor could not make the state
// folder.
void LabNet::Record(const std::string& file, const std::string& line)
{
    if (!m_stateDir.empty())
        std::ofstream(m_stateDir + "/" + file, std::ios::app) << line << "\n";
}

// The owner file is overwritten with kLeftUp and flushed before "F" goes to the watchdog; if that
// write fails, the watchdog stays armed and the destructor removes the lab. Forgetting the
// children and namespaces keeps the destructor from stopping or deleting them, and m_leftUp keeps
// the state folder.
bool LabNet::LeaveUp()
{
    if (m_life != ProgramLife::WithLab)
        return Fail("the lab's programs die with its owner: it can't be left up");
    if (m_stateDir.empty())
        return Fail("no state folder");
    std::ofstream owner(m_stateDir + "/owner");
    owner << kLeftUp << "\n";
    if (!owner.flush())
        return Fail("cannot write " + m_stateDir + "/owner");
    Tell("F");
    for (const Child& child : m_children) {
        if (child.out >= 0)
            ::close(child.out);
    }
    m_children.clear();
    m_namespaces.clear();
    m_leftUp = true;
    return true;
}

// Reaches every process in the lab's namespaces, including those the started programs made
// themselves; m_children is left for the destructor to reap.
void LabNet::StopEverythingInside()
{
    StopProcessesIn(m_namespaces);
}

// SIGTERM goes to every child first, so they shut down together; Stop then waits for each and
// erases it, which is why back() is taken again on each pass. Namespaces go in reverse order of
// creation, after the processes inside them.
LabNet::~LabNet()
{
    // All at once, then each is waited for.
    for (const Child& child : m_children)
        ::kill(child.pid, SIGTERM);
    while (!m_children.empty())
        Stop(m_children.back().pid);
    // A namespace takes its veth ends, and so the pairs, with it.
    while (!m_namespaces.empty())
        RemoveNamespace(m_namespaces.back());
    // Closing the pipe ends the watchdog's loop; waiting for it means its cleanup has finished
    // before the destructor returns.
    if (m_watchdog >= 0)
        ::close(m_watchdog);
    if (m_watchdogPid > 0) {
        while (::waitpid(m_watchdogPid, nullptr, 0) < 0 && errno == EINTR) { }
    }
    if (!m_stateDir.empty() && !m_leftUp) {
        std::error_code ignored;
        std::filesystem::remove_all(m_stateDir, ignored);
    }
}

// Only the first error is kept, as later failures usually follow from it; returning false lets
// callers write `return Fail(...)`.
bool LabNet::Fail(const std::string& what)
{
    if (m_error.empty())
        m_error = what;
    return false;
}

// Without a watchdog pipe nothing is sent.
void LabNet::Tell(const std::string& line)
{
    if (m_watchdog >= 0)
        WriteAll(m_watchdog, line + "\n");
}

// The namespace file is removed before the watchdog is told to forget it, so a death in between
// still leaves it on the watchdog's list.
void LabNet::RemoveNamespace(const std::string& name)
{
    DeleteNamespaceFile(name);
    Tell("n " + name);
    std::erase(m_namespaces, name);
}

// Names take the form prefix-role, for example "twl4321x0-host".
std::string LabNet::AddNamespace(const std::string& role)
{
    const char* ip = IpTool();
    if (!ip) {
        Fail("no ip tool");
        return {};
    }
    const std::string name = m_prefix + "-" + role;
    // Announced first: a kill right after the creation still removes it.
    Tell("N " + name);
    Record("namespaces", name);
    std::string errorText;
    if (RunTool({ ip, "netns", "add", name }, {}, &errorText) != 0) {
        Tell("n " + name);
        Fail("ip netns add " + name + ": " + errorText);
        return {};
    }
    // Tracked before lo is brought up, so a failure there still lets the destructor remove the
    // namespace.
    m_namespaces.push_back(name);
    if (!IpBatch(name, { "link set lo up" }))
        return {};
    return name;
}

// One ip process runs all lines inside the namespace, reading them from stdin; on failure the
// error names only the batch's first line.
bool LabNet::IpBatch(const std::string& ns, const std::vector<std::string>& lines)
{
    const char* ip = IpTool();
    if (!ip)
        return Fail("no ip tool");
    std::string input;
    for (const std::string& line : lines)
        input += line + "\n";
    std::string errorText;
    if (RunTool({ ip, "-n", ns, "-batch", "-" }, input, &errorText) != 0)
        return Fail("ip -n " + ns + " -batch: " + errorText + " (first line: " + lines.front() + ")");
    return true;
}

// The bridge namespace is made once, on first use; bridges br0 and br1 are added as needed, and a
// bridge already in m_bridges is not made again.
bool LabNet::EnsureBridge(int bridge)
{
    if (m_bridgeNs.empty()) {
        const std::string ns = AddNamespace("br");
        if (ns.empty())
            return false;
        m_bridgeNs = ns;
    }
    const std::string name = "br" + std::to_string(bridge);
    if (std::find(m_bridges.begin(), m_bridges.end(), bridge) != m_bridges.end())
        return true;
    if (!IpBatch(m_bridgeNs, { "link add " + name + " type bridge", "link set " + name + " up" }))
        return false;
    m_bridges.push_back(bridge);
    return true;
}

bool LabNet::Connect(const std::string& ns, const std::string& ifName, const std::string& mac,
    const std::vector<std::string>& addresses, int bridge)
{
    if (!EnsureBridge(bridge))
        return false;
    // Bridge-side ports are named v0, v1, … from a counter that advances even when the batch
    // fails. The veth peer is created straight inside the target namespace under ifName, and its
    // other end joins brN.
    const std::string port = "v" + std::to_string(m_links++);
    if (!IpBatch(m_bridgeNs,
            { "link add " + port + " type veth peer name " + ifName + " netns " + ns,
                "link set " + port + " master br" + std::to_string(bridge), "link set " + port + " up" }))
        return false;
    // The MAC is set before the link comes up; addresses follow, and "up" comes last.
    std::vector<std::string> inside;
    if (!mac.empty())
        inside.push_back("link set " + ifName + " address " + mac);
    for (const std::string& address : addresses)
        inside.push_back("addr add " + address + " dev " + ifName);
    inside.push_back("link set " + ifName + " up");
    return IpBatch(ns, inside);
}

// The argument array is built before fork, so the child only calls system functions before exec.
pid_t LabNet::Spawn(const std::string& ns, const std::vector<std::string>& argv, int outFd, int errFd)
{
    if (argv.empty()) {
        Fail("nothing to start");
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const bool dieWithOwner = m_life == ProgramLife::WithOwner;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Dies with the test even when nothing else is left to kill it.
        if (dieWithOwner) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(126);
        }
        // Exit code 125 means the child could not enter the namespace or found itself outside a
        // lab namespace; 127 means exec failed.
        if (!EnterNamespace(ns) || !InLabNamespace())
            ::_exit(125);
        UseNamespaceHosts(ns);
        if (outFd >= 0)
            ::dup2(outFd, STDOUT_FILENO);
        if (errFd >= 0)
            ::dup2(errFd, STDERR_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (pid < 0) {
        Fail("fork");
        return -1;
    }
    Tell("P " + std::to_string(pid));
    return pid;
}

pid_t LabNet::Start(const std::string& ns, const std::vector<std::string>& argv)
{
    // Only stdout is piped; stderr is inherited. The read end stays in the Child entry for
    // WaitForLine.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        Fail("pipe");
        return -1;
    }
    const pid_t pid = Spawn(ns, argv, out[1], -1);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return -1;
    }
    m_children.push_back({ pid, out[0], {} });
    return pid;
}

// An empty logPath leaves stdout and stderr inherited; otherwise both go to the log, which is
// truncated first. The entry's out is -1, so WaitForLine refuses this process.
pid_t LabNet::StartWithOutput(const std::string& ns, const std::vector<std::string>& argv, const std::string& logPath)
{
    int fd = -1;
    if (!logPath.empty()) {
        fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            Fail("cannot write " + logPath);
            return -1;
        }
    }
    const pid_t pid = Spawn(ns, argv, fd, fd);
    if (fd >= 0)
        ::close(fd);
    if (pid >= 0)
        m_children.push_back({ pid, -1, {} });
    return pid;
}

// Lines before the match are dropped; bytes after the matching line stay buffered for the next
// call. The limit is one deadline for the whole wait, so a poll interrupted by EINTR resumes with
// what remains.
bool LabNet::WaitForLine(pid_t pid, const std::string& text, int timeoutMs)
{
    auto it = std::find_if(m_children.begin(), m_children.end(), [&](const Child& c) { return c.pid == pid; });
    if (it == m_children.end())
        return Fail("no such process");
    if (it->out < 0)
        return Fail("the output of process " + std::to_string(pid) + " is not kept");
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::size_t eol;
        while ((eol = it->buffered.find('\n')) != std::string::npos) {
            const std::string line = it->buffered.substr(0, eol);
            it->buffered.erase(0, eol + 1);
            if (line == text)
                return true;
        }
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return Fail("no '" + text + "' from process " + std::to_string(pid) + " in time");
        pollfd pfd { it->out, POLLIN, 0 };
        if (::poll(&pfd, 1, int(left)) < 0 && errno != EINTR)
            return Fail("poll");
        if (!(pfd.revents & (POLLIN | POLLHUP)))
            continue;
        char buffer[1024];
        const ssize_t n = ::read(it->out, buffer, sizeof buffer);
        if (n == 0) {
            // Stop reaps the process and erases its Child entry, so it is not used again after
            // this point.
            const int status = Stop(pid);
            return Fail("process " + std::to_string(pid) + " ended before '" + text + "'"
                + (WIFEXITED(status) ? " (exit code " + std::to_string(WEXITSTATUS(status)) + ")" : ""));
        }
        if (n > 0)
            it->buffered.append(buffer, std::size_t(n));
    }
}

// Sends SIGTERM, then checks every 5 ms for up to two seconds before SIGKILL and a blocking wait.
// Returns the raw wait status, or -1 for a pid that is not a tracked child.
int LabNet::Stop(pid_t pid)
{
    auto it = std::find_if(m_children.begin(), m_children.end(), [&](const Child& c) { return c.pid == pid; });
    if (it == m_children.end())
        return -1;
    ::kill(pid, SIGTERM);
    int status = 0;
    // A process that ignores SIGTERM gets two seconds, then SIGKILL.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    pid_t done;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    }
    if (it->out >= 0)
        ::close(it->out);
    m_children.erase(it);
    Tell("p " + std::to_string(pid));
    return status;
}

// The task runs in a forked child inside the namespace and its returned string comes back through
// the pipe. Exit code 3 means the parent was gone or the namespace guard failed; 4 means the write
// failed. Any non-zero exit gives nullopt.
std::optional<std::string> LabNet::RunIn(
    const std::string& ns, const std::function<std::string()>& task, const std::function<void()>& whileWaiting)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        Fail("pipe");
        return std::nullopt;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        // A task left running would keep its namespace alive after the lab.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(3);
        // The guard: nothing of the task may run in the machine's own namespace.
        if (!EnterNamespace(ns) || !InLabNamespace())
            ::_exit(3);
        UseNamespaceHosts(ns);
        const bool ok = WriteAll(out[1], task());
        ::_exit(ok ? 0 : 4);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        Fail("fork");
        return std::nullopt;
    }
    Tell("P " + std::to_string(pid));
    std::string text;
    // With whileWaiting, the pipe is polled with a zero timeout and the callback runs between
    // polls until end of file.
    if (whileWaiting) {
        for (;;) {
            whileWaiting();
            pollfd pfd { out[0], POLLIN, 0 };
            if (::poll(&pfd, 1, 0) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR))
                break;
            if (n > 0)
                text.append(buffer, std::size_t(n));
        }
    } else {
        text = ReadAll(out[0]);
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    Tell("p " + std::to_string(pid));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Fail("task in " + ns + " failed (status " + std::to_string(status) + ")");
        return std::nullopt;
    }
    return text;
}

bool LabNet::BringUp(const Plan& plan, const HostLinks& links, const std::string& binDir)
{
    // Forwards with only the folder set; other DeviceRun fields keep their defaults.
    return BringUp(plan, links, DeviceRun { binDir });
}

bool LabNet::BringUp(const Plan& plan, const HostLinks& links, const DeviceRun& run)
{
    std::string bin = run.binDir;
    if (bin.empty() && std::getenv("TWL_BIN_DIR"))
        bin = std::getenv("TWL_BIN_DIR");
    const std::string program = bin + (run.fake ? "/dsc-fake-device" : "/twinlane-sim");
    if (::access(program.c_str(), X_OK) != 0)
        return Fail("no " + program);
    if (m_stateDir.empty())
        return Fail("no state folder");
    if (plan.size() > std::size_t(kMaxDevices))
        return Fail("at most " + std::to_string(kMaxDevices) + " devices");
    // The host's eth0 goes on br0 with kHostAddress/24; eth1 goes on br1 only when
    // HostLinks::second is set.
    m_hostNs = AddNamespace("host");
    if (m_hostNs.empty() || !Connect(m_hostNs, "eth0", {}, { std::string(kHostAddress) + "/24" }))
        return false;
    if (links.second && !Connect(m_hostNs, "eth1", {}, { std::string(kSecondHostAddress) + "/24" }, kSecondBridge))
        return false;
    // Each address answers for itself only on its own link, as on a computer
    // whose two adapters are set up for one segment; otherwise either link
    // may take the other's traffic.
    if (links.twin) {
        // The sysctls are written from inside the host namespace, as /proc/sys/net belongs to the
        // namespace that reads it: arp_ignore 1 and arp_announce 2. eth2 then joins br0 alongside
        // eth0.
        const std::optional<std::string> set = RunIn(m_hostNs, [] {
            for (const char* name : { "arp_ignore", "arp_announce" }) {
                std::ofstream file(std::string("/proc/sys/net/ipv4/conf/all/") + name);
                file << (std::string(name) == "arp_ignore" ? "1" : "2");
                if (!file.flush())
                    return std::string("no ") + name;
            }
            return std::string("ok");
        });
        if (set != "ok")
            return Fail("host: address resolution for two links on one segment: " + set.value_or("?"));
        if (!Connect(m_hostNs, "eth2", {}, { std::string(kTwinHostAddress) + "/24" }))
            return false;
    }
    if (links.notEthernet
        && !IpBatch(m_hostNs, { "tuntap add dev tun0 mode tun", "addr add 10.55.0.1/24 dev tun0", "link set tun0 up" }))
        return false;

    // Column header of the plan file; each device adds one tab-separated line below it.
    Record("plan", "# namespace\treported\treached\tMAC\tkind\tname\tcontrol\tframe-log\tpid");
    std::vector<std::string> logs;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const DeviceSpec& spec = plan[i];
        const int n = int(i) + 1;
        // Numbering starts at 1: the first device's files are stateDir/d1.*.
        const std::string file = m_stateDir + "/d" + std::to_string(n);
        Device d;
        d.kind = spec.kind;
        d.name = spec.name.empty() ? "Q6120-" + std::to_string(n) : spec.name;
        d.address = spec.kind == Kind::Unconfigured ? "0.0.0.0" : spec.address;
        d.reachAddress = spec.kind == Kind::Unconfigured ? kFactoryAddress : spec.address;
        if (d.address.empty())
            return Fail("device " + std::to_string(n) + " has no address");
        char mac[32];
        // Locally administered MAC whose last two bytes are the device number: device 3 gets
        // 02:4C:41:42:00:03, device 300 gets 02:4C:41:42:01:2C.
        std::snprintf(mac, sizeof mac, "02:4C:41:42:%02X:%02X", (n >> 8) & 0xFF, n & 0xFF);
        d.mac = mac;
        d.macDashed = d.mac;
        std::replace(d.macDashed.begin(), d.macDashed.end(), ':', '-');
        if (spec.kind == Kind::SecondLink && !links.second)
            return Fail("device " + d.name + " is on the second link: BringUp needs HostLinks::second");
        d.ns = AddNamespace("d" + std::to_string(n));
        if (d.ns.empty())
            return false;
        // The device answers over the link it was asked on, whatever the
        // asker's subnet (the simulator keeps this up across address changes).
        if (!Connect(d.ns, "eth0", d.mac, { d.reachAddress + "/" + std::to_string(kHostPrefixLength) },
                spec.kind == Kind::SecondLink ? kSecondBridge : 0)
            || !IpBatch(d.ns, { "route replace default dev eth0" }))
            return false;
        d.control = spec.control.empty() ? file + ".control" : spec.control;
        d.frameLog = spec.frameLog.empty() ? file + ".frames" : spec.frameLog;
        std::vector<std::string> argv { program };
        if (run.fake) {
            argv.insert(argv.end(), { "--device", "eth0,-," + d.address + ",0x80006120,0x6120" });
        } else {
            argv.insert(argv.end(),
                { "--interface", "eth0", "--manage-interface", "--bind", "0.0.0.0", "--ip", d.address, "--name", d.name,
                    "--control", d.control, "--frame-log", d.frameLog, "--ready-file", file + ".ready" });
            if (!spec.password.empty())
                argv.insert(argv.end(), { "--password", spec.password });
            if (!spec.fault.empty())
                argv.insert(argv.end(), { "--fault", spec.fault });
            if (spec.restartMs >= 0)
                argv.insert(argv.end(), { "--restart-time", std::to_string(spec.restartMs) });
            argv.insert(argv.end(), spec.extraArgs.begin(), spec.extraArgs.end());
        }
        // A stand-in says "ready" on its output, so that output is kept; a
        // lab that may be left up outlives the pipe we would read it from.
        const bool logged = run.logs || run.fake || m_life == ProgramLife::WithLab;
        logs.push_back(logged ? file + ".log" : std::string());
        d.pid = logged ? StartWithOutput(d.ns, argv, logs.back()) : Start(d.ns, argv);
        if (d.pid < 0)
            return false;
        const std::string pid = std::to_string(d.pid);
        Record("devices", d.ns + " " + d.address + " " + d.mac + " " + KindRole(d.kind) + " pid " + pid);
        Record("plan",
            d.ns + "\t" + d.address + "\t" + d.reachAddress + "\t" + d.mac + "\t" + KindWord(d.kind) + "\t" + d.name
                + "\t" + d.control + "\t" + d.frameLog + "\t" + pid);
        m_devices.push_back(d);
    }
    // Devices by name in the host namespace (RunIn, Start, ip netns exec).
    std::string hosts = "127.0.0.1\tlocalhost\n";
    for (const Device& d : m_devices) {
        if (HostName(d.name))
            hosts += d.reachAddress + "\t" + d.name + "\n";
    }
    std::error_code error;
    std::filesystem::create_directories(std::string(kNetnsEtc) + "/" + m_hostNs, error);
    std::ofstream(std::string(kNetnsEtc) + "/" + m_hostNs + "/hosts") << hosts;
    // All start at once; then each is waited for: its ready file, or a
    // stand-in's "ready" line. The limit counts from the one before, as a
    // full lab on a loaded machine takes minutes as a whole.
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeviceReadyLimitMs);
        const std::string ready = m_stateDir + "/d" + std::to_string(i + 1) + ".ready";
        while (run.fake ? !HasLine(logs[i], "ready") : ::access(ready.c_str(), F_OK) != 0) {
            if (::waitpid(m_devices[i].pid, nullptr, WNOHANG) != 0)
                return Fail("device " + m_devices[i].name + " ended before it was ready"
                    + (logs[i].empty() ? std::string() : ": " + LogTail(logs[i])));
            if (std::chrono::steady_clock::now() > end)
                return Fail("device " + m_devices[i].name + " not ready in time");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return true;
}

// The path must fit sun_path with room for the terminating zero. The reply is read one byte at a
// time up to a newline, end of file, an error or the time limit; an empty string comes back on any
// failure, and a partial reply when time runs out.
std::string LabNet::Control(const Device& device, const std::string& command)
{
    sockaddr_un address {};
    if (device.control.size() >= sizeof address.sun_path)
        return {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, device.control.c_str(), device.control.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && WriteAll(fd, command + "\n")) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kControlReplyLimitMs);
        char c;
        while (std::chrono::steady_clock::now() < end) {
            pollfd pfd { fd, POLLIN, 0 };
            if (::poll(&pfd, 1, 100) <= 0)
                continue;
            if (::read(fd, &c, 1) != 1 || c == '\n')
                break;
            reply += c;
        }
    }
    ::close(fd);
    return reply;
}

} // namespace lab
