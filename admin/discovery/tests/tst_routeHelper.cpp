// twl-route-helper as an operator would have it: a copy owned by root and
// the group twinlane, mode 0750, with CAP_NET_ADMIN as its file capability,
// run by a user of that group who holds no right of their own, in the host
// namespace of a lab (lab::LabNet). Needs root to set that up; skips without.
#include "admin/discovery/Iphelp.h"
#include "admin/routehelper/routeProtocol.h"
#include "lab/labNet.h"
#include "lab/testsupport/operatorHost.h"
#include "lab/testsupport/operatorUser.h"
#include "lab/testsupport/testSkip.h"

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* kLocal = "10.77.0.1";
constexpr const char* kServer = "10.99.0.5";
constexpr const char* kServerMac = "02-00-5E-10-00-05";
constexpr int kWaitLimitMs = 20000; // generous: a loaded two-core machine

// Set up once by main().
std::string unavailable;
TOperatorSetup setup;

// The helper run directly, as any member of the group may run it (no
// program in between): requests in, answer lines out. In a child process
// that already is the user.
class TDirect {
public:
    explicit TDirect(const std::vector<std::string>& environment = {}, const std::string& path = setup.helperPath)
    {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            error = "socketpair";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, sv[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, sv[1], STDOUT_FILENO);
        char* argv[] = { const_cast<char*>(path.c_str()), nullptr };
        std::vector<char*> env;
        for (const std::string& e : environment)
            env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(sv[1]);
        if (spawned != 0) {
            error = "spawn: " + std::string(strerror(spawned));
            ::close(sv[0]);
            pid = -1;
            return;
        }
        m_fd = sv[0];
    }
    ~TDirect() { Close(); }

    // "IF" in text stands for the index of eth0, "LO", "TUN" and "DOWN" for
    // the other links of the host namespace.
    static std::string Indexes(std::string text)
    {
        const std::pair<const char*, const char*> links[]
            = { { " IF ", "eth0" }, { " LO ", "lo" }, { " TUN ", "tun0" }, { " DOWN ", "dn" } };
        for (const auto& [mark, link] : links) {
            const std::string index = " " + std::to_string(::if_nametoindex(link)) + " ";
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, std::strlen(mark), index);
        }
        return text;
    }

    bool Send(const std::string& text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            pollfd pfd { m_fd, POLLOUT, 0 };
            if (::poll(&pfd, 1, kWaitLimitMs) != 1)
                return false;
            const ssize_t n = ::send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Sends without waiting, until the helper takes no more (its answers
    // are not read meanwhile); how many bytes went.
    std::size_t Flood(const std::string& line)
    {
        std::size_t sent = 0;
        for (;;) {
            const ssize_t n = ::send(m_fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) {
                pollfd pfd { m_fd, POLLOUT, 0 };
                if (::poll(&pfd, 1, 500) != 1)
                    return sent;
                continue;
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    // The next n answer lines; fewer when the limit for one passes.
    std::vector<std::string> Answers(std::size_t n, int limitMs = kWaitLimitMs)
    {
        std::vector<std::string> lines;
        while (lines.size() < n) {
            const std::size_t newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                lines.push_back(m_buffer.substr(0, newline));
                m_buffer.erase(0, newline + 1);
                continue;
            }
            pollfd pfd { m_fd, POLLIN, 0 };
            char chunk[4096];
            if (::poll(&pfd, 1, limitMs) != 1)
                break;
            const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
            if (got <= 0)
                break;
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
        return lines;
    }
    // The codes of the next n answers, as text ("0 0 19 ...").
    std::string Codes(std::size_t n)
    {
        std::string codes;
        for (const std::string& line : Answers(n)) {
            const auto answer = routehelper::ParseAnswer(line);
            codes += (codes.empty() ? "" : " ") + (answer ? std::to_string(static_cast<int>(answer->reason)) : line);
        }
        return codes;
    }
    // Its end after our end closed; killed when it does not end in time.
    int Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (pid <= 0)
            return -1;
        int status = 0;
        const bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        pid = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid = -1;
    std::string error;

private:
    int m_fd = -1;
    std::string m_buffer;
};

class RouteHelper : public twltest::OperatorHost {
protected:
    RouteHelper()
        : OperatorHost(unavailable)
    {
    }

    // Runs task in the lab's host namespace as the user; its text.
    std::string AsUser(const TUser& u, const std::function<std::string()>& task, bool inGroup = true)
    {
        const std::optional<std::string> text = m_net.RunIn(m_host, [&] {
            if (!setup.Become(u, inGroup))
                return std::string("could not become the user\n");
            return task();
        });
        return text.value_or("the task did not end normally");
    }

    // A stand-in for TwinlaneAdmin: as the operator in the host namespace,
    // loads the interfaces (which starts the helper), adds two servers'
    // routes and waits to be killed. Its own process group, so that it and
    // its helper can be killed at once.
    pid_t StartProgram()
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return -1;
        const std::string path = "/run/netns/" + m_host;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::setpgid(0, 0);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0 || !lab::InLabNamespace()
                || !setup.Become(setup.operatorUser, true))
                ::_exit(3);
            LoadLocalInterfaces();
            AddHostRoute(kLocal, kServer, kServerMac);
            AddHostRoute(kLocal, "10.99.0.6", QString());
            const char line[] = "ready\n";
            if (::write(ready[1], line, sizeof line - 1) != sizeof line - 1)
                ::_exit(4);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        m_readyFd = ready[0];
        return pid;
    }
    bool WaitReady()
    {
        pollfd pfd { m_readyFd, POLLIN, 0 };
        char buffer[16] = {};
        const bool ok = ::poll(&pfd, 1, kWaitLimitMs) == 1 && ::read(m_readyFd, buffer, sizeof buffer) > 0
            && std::string(buffer) == "ready\n";
        ::close(m_readyFd);
        return ok;
    }

    // How the helper names its state files in the host namespace.
    std::string NamespaceTag() const
    {
        struct stat st { };
        return ::stat(NamespacePath().c_str(), &st) == 0 ? "net" + std::to_string(st.st_ino) + "-" : "?";
    }
    static bool WriteFile(const std::string& path, const std::string& text, const TUser& owner)
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (!f)
            return false;
        const bool written = std::fputs(text.c_str(), f) >= 0;
        return std::fclose(f) == 0 && written && ::chown(path.c_str(), owner.uid, owner.gid) == 0;
    }

    // Someone else's route and static entry, which must outlive everything.
    void AddForeignEntries()
    {
        ASSERT_TRUE(m_net.IpBatch(m_host,
            { "route add 10.99.0.9/32 dev eth0 proto static",
                "neigh add 10.99.0.9 lladdr 02:00:5e:10:00:09 dev eth0 nud permanent" }))
            << m_net.Error();
    }

    int m_readyFd = -1;
};

} // namespace

TEST_F(RouteHelper, OperatorWritesAndRemovesRoutesAndNeighbourEntries)
{
    AddForeignEntries();
    const std::string before = HostTables();
    const std::string wrong = AsUser(setup.operatorUser, [] {
        std::string wrong;
        auto expect = [&](bool ok, const std::string& what) {
            if (!ok)
                wrong += what + " (" + IphelpLastError().toStdString() + ")\n";
        };
        const std::string before = Tables();
        LoadLocalInterfaces();
        expect(HostRouteProblem().isEmpty(), "no problem: " + HostRouteProblem().toStdString());
        AddHostRoute(kLocal, kServer, kServerMac);
        expect(IphelpLastError().isEmpty(), "route and entry written");
        AddHostRoute(kLocal, "10.99.0.6", QString());
        const std::string routes = Output("ip route show table main 2>&1");
        const std::string neighbours = Output("ip neigh show nud permanent 2>&1");
        expect(routes.find("10.99.0.5 dev eth0 proto 84 scope link src 10.77.0.1 metric 20") != std::string::npos,
            "route to the server: " + routes);
        expect(routes.find("10.99.0.6 dev eth0 proto 84 scope link src 10.77.0.1 metric 20") != std::string::npos,
            "route to the second server: " + routes);
        expect(neighbours.find("10.99.0.5 dev eth0 lladdr 02:00:5e:10:00:05 PERMANENT") != std::string::npos,
            "static entry: " + neighbours);
        expect(RemoveHostRoute(kServer), "RemoveHostRoute");
        expect(Output("ip route show 10.99.0.5/32").empty(), "route removed");
        expect(Output("ip neigh show 10.99.0.5").empty(), "entry removed");
        ReleaseLocalInterfaces();
        expect(Tables() == before, "tables as before after the release:\n" + Tables());
        return wrong;
    });
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(HostTables(), before);
    EXPECT_TRUE(StateFiles(setup.operatorUser, NamespacePath()).empty());
}

// A group member talks to the helper directly, without the program: every
// request it may not make is refused with its code and the tables stay as
// they were; its own job still gets done.
TEST_F(RouteHelper, RefusesWhatItMayNotWrite)
{
    // A gateway the host has learnt, an administrator's static entry, a
    // site's static route, a link that is not Ethernet and one that is down.
    ASSERT_TRUE(m_net.IpBatch(m_host,
        { "route add default via 10.77.0.254", "neigh replace 10.77.0.254 lladdr 02:00:5e:10:00:fe dev eth0 nud stale",
            "neigh add 10.77.0.77 lladdr 02:00:5e:10:00:77 dev eth0 nud permanent",
            "route add 10.99.0.9/32 dev eth0 proto static", "tuntap add dev tun0 mode tun",
            "addr add 10.55.0.1/24 dev tun0", "link set tun0 up", "link add dn type veth peer name dp",
            "addr add 10.56.0.1/24 dev dn" }))
        << m_net.Error();
    using R = routehelper::TReason;
    const std::string mac = "02:00:5e:10:00:05";
    const struct {
        std::string request;
        R reason;
    } rows[] = {
        { "hello", R::Ok },
        { "route 10.99.0.0/24 IF 10.77.0.1 direct 20", R::NotHostRoute },
        { "route 10.99.0.5/32 9999 10.77.0.1 direct 20", R::NoSuchInterface },
        { "neigh 10.99.0.5 9999 " + mac, R::NoSuchInterface },
        { std::string(300, 'r'), R::Oversized },
        { "route 10.99.0.5/32 IF 10.77.0.1 direct " + std::string(120, '1'), R::Oversized },
        { "route 10.99.0.5/32", R::Malformed },
        { "route 10.99.0.5/32 IF 10.77.0.1 direct -20", R::Malformed },
        { "route 010.99.0.5/32 IF 10.77.0.1 direct 20", R::Malformed },
        { "route 10.99.0.5/32  IF 10.77.0.1 direct 20", R::Malformed },
        { std::string("neigh 10.99.0.5\0 IF 02:00:5e:10:00:05", 38), R::Malformed },
        { "", R::Malformed },
        { "flush all", R::Malformed },
        { "route 127.0.0.1/32 IF 10.77.0.1 direct 20", R::BadAddress },
        { "route 224.0.0.5/32 IF 10.77.0.1 direct 20", R::BadAddress },
        { "neigh 10.99.0.5 IF ff:ff:ff:ff:ff:ff", R::BadMacAddress },
        { "route 10.99.0.5/32 IF 10.77.0.1 10.77.0.2 20", R::BadNextHop },
        { "route 10.99.0.5/32 IF 10.77.0.1 direct 0", R::BadMetric },
        { "route 10.99.0.5/32 LO 127.0.0.1 direct 20", R::BadInterface },
        { "route 10.99.0.5/32 TUN 10.55.0.1 direct 20", R::BadInterface },
        { "route 10.99.0.5/32 DOWN 10.56.0.1 direct 20", R::BadInterface },
        { "route 10.99.0.5/32 IF 10.56.0.1 direct 20", R::NotLocalAddress },
        { "route 10.77.0.254/32 IF 10.77.0.1 direct 20", R::Gateway },
        { "neigh 10.77.0.254 IF " + mac, R::Gateway },
        { "neigh 10.77.0.1 IF " + mac, R::OwnAddress },
        { "route 10.55.0.1/32 IF 10.77.0.1 direct 20", R::OwnAddress },
        { "route 10.77.0.255/32 IF 10.77.0.1 direct 20", R::SubnetAddress },
        { "neigh 10.77.0.0 IF " + mac, R::SubnetAddress },
        { "neigh 10.77.0.77 IF " + mac, R::PermanentEntry },
        { "route 10.77.0.77/32 IF 10.77.0.1 direct 20", R::PermanentEntry },
        { "route 10.99.0.9/32 IF 10.77.0.1 direct 20", R::ForeignRoute },
        { "delroutes 10.99.0.9", R::NotFound },
        { "delneigh 10.77.0.77", R::NotFound },
        { "delneigh 10.77.0.254", R::NotFound },
        { "delroutes 10.99.0.77", R::NotFound },
        // Still answering, and its own job done: written, and removed again.
        { "route 10.99.0.5/32 IF 10.77.0.1 direct 20", R::Ok },
        { "neigh 10.99.0.5 IF " + mac, R::Ok },
        { "route 10.99.0.6/32 IF 10.77.0.1 direct 20", R::Ok },
        { "delroutes 10.99.0.6", R::Ok },
        { "delroutes 10.99.0.6", R::NotFound },
    };
    const std::string before = HostTables();
    std::string input, expected;
    for (const auto& row : rows) {
        input += row.request + "\n";
        expected += (expected.empty() ? "" : " ") + std::to_string(static_cast<int>(row.reason));
    }
    const std::string answers = AsUser(setup.operatorUser, [&] {
        TDirect helper;
        if (!helper.error.empty())
            return helper.error;
        // Every request in one write; the answers come back in order.
        if (!helper.Send(TDirect::Indexes(input)))
            return std::string("write");
        std::string out = helper.Codes(std::size(rows)) + "\n";
        out += Output("ip route show 10.99.0.5/32; ip neigh show 10.99.0.5 nud permanent");
        // Its input closes: it removes what it wrote and ends.
        out += "exit " + std::to_string(helper.Close()) + "\n";
        return out;
    });
    std::istringstream lines(answers);
    std::string codes, route, neighbour, exit;
    std::getline(lines, codes);
    std::getline(lines, route);
    std::getline(lines, neighbour);
    std::getline(lines, exit);
    EXPECT_EQ(codes, expected) << answers;
    EXPECT_EQ(route, "10.99.0.5 dev eth0 proto 84 scope link src 10.77.0.1 metric 20 ") << answers;
    EXPECT_EQ(neighbour, "10.99.0.5 dev eth0 lladdr 02:00:5e:10:00:05 PERMANENT proto 84 ") << answers;
    EXPECT_EQ(exit, "exit 0");
    // The gateway's entry still the learnt one, the site's entries there.
    EXPECT_EQ(HostTables(), before);
}

TEST_F(RouteHelper, UserOutsideTheGroupMayNotRunIt)
{
    const std::string before = HostTables();
    const std::string wrong = AsUser(
        setup.outsider,
        [] {
            std::string wrong;
            char* argv[] = { const_cast<char*>(setup.helperPath.c_str()), nullptr };
            pid_t pid;
            const int error = posix_spawn(&pid, setup.helperPath.c_str(), nullptr, nullptr, argv, environ);
            if (error != EACCES)
                wrong += "spawn: " + std::string(strerror(error)) + "\n";
            LoadLocalInterfaces();
            const QString problem = HostRouteProblem();
            if (!problem.contains("may not run") || !problem.contains("twinlane")
                || HostRouteProblemReason() != routehelper::TReason::NotPermitted)
                wrong += "hint: " + problem.toStdString() + "\n";
            AddHostRoute(kLocal, kServer, kServerMac);
            if (IphelpLastReason() != routehelper::TReason::NoHelper || !IphelpLastError().contains("may not run"))
                wrong += "write refused: " + IphelpLastError().toStdString() + "\n";
            if (!HostRouteWarning(kServer).contains(routehelper::ReasonText(routehelper::TReason::NoHelper)))
                wrong += "no warning: " + HostRouteWarning(kServer).toStdString() + "\n";
            ReleaseLocalInterfaces();
            return wrong;
        },
        false);
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(HostTables(), before);
}

// For a user other than root the program runs a helper only from a file
// and folders that root owns and no one else may change; a helper named in
// TWL_ROUTE_HELPER too.
TEST_F(RouteHelper, HelperOthersCouldChangeIsNotRun)
{
    const std::string open = setup.directory + "/open";
    const std::string mine = setup.directory + "/mine";
    ASSERT_EQ(::Run("install -d -m 0777 " + open + " && install -o root -g twinlane -m 0750 " + setup.helperPath + " "
                  + open + "/ && setcap cap_net_admin=ep " + open + "/twl-route-helper && install -d -m 0755 " + mine
                  + " && install -o twl-op-test -m 0755 " + setup.helperPath + " " + mine + "/"),
        0);
    const std::string before = HostTables();
    for (const std::string& helper : { open + "/twl-route-helper", mine + "/twl-route-helper" }) {
        SCOPED_TRACE(helper);
        const std::string wrong = AsUser(setup.operatorUser, [&] {
            std::string wrong;
            ::setenv("TWL_ROUTE_HELPER", helper.c_str(), 1);
            LoadLocalInterfaces();
            if (HostRouteProblemReason() != routehelper::TReason::UnsafeHelper
                || !HostRouteProblem().contains(QString::fromStdString(helper)))
                wrong += "problem: " + HostRouteProblem().toStdString() + "\n";
            AddHostRoute(kLocal, kServer, kServerMac);
            if (IphelpLastReason() != routehelper::TReason::NoHelper)
                wrong += "written: " + IphelpLastError().toStdString() + "\n";
            ReleaseLocalInterfaces();
            return wrong;
        });
        EXPECT_EQ(wrong, "");
        EXPECT_EQ(HostTables(), before);
    }
    ::Run("rm -rf " + open + " " + mine);
}

TEST_F(RouteHelper, KilledProgramLeavesTheTablesAsBefore)
{
    AddForeignEntries();
    const std::string before = HostTables();
    const pid_t program = StartProgram();
    ASSERT_GT(program, 0);
    ASSERT_TRUE(WaitReady());
    const std::string during = HostTables();
    EXPECT_NE(during.find("10.99.0.5 dev eth0 table main proto 84"), std::string::npos) << during;
    EXPECT_NE(during.find("10.99.0.5 dev eth0 lladdr 02:00:5e:10:00:05 PERMANENT"), std::string::npos) << during;
    EXPECT_EQ(StateFiles(setup.operatorUser, NamespacePath()).size(), 1u);

    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(program, SIGKILL), 0);
    ASSERT_EQ(::waitpid(program, nullptr, 0), program);
    EXPECT_TRUE(WaitFor([&] { return HostTables() == before; })) << HostTables();
    std::printf("tables as before %lld ms after the kill\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count()));
    EXPECT_TRUE(WaitFor([&] { return StateFiles(setup.operatorUser, NamespacePath()).empty(); }));
}

TEST_F(RouteHelper, NextStartRemovesWhatAKilledHelperLeft)
{
    AddForeignEntries();
    const std::string before = HostTables();
    const pid_t program = StartProgram();
    ASSERT_GT(program, 0);
    ASSERT_TRUE(WaitReady());
    // The program and its helper at once.
    ASSERT_EQ(::kill(-program, SIGKILL), 0);
    ASSERT_EQ(::waitpid(program, nullptr, 0), program);
    const std::vector<std::string> files = StateFiles(setup.operatorUser, NamespacePath());
    ASSERT_EQ(files.size(), 1u);
    // The helper is gone once its lock is free.
    const std::string state = StateFolder(setup.operatorUser) + "/" + files[0];
    EXPECT_TRUE(WaitFor([&] {
        const int fd = ::open(state.c_str(), O_RDONLY | O_CLOEXEC);
        const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }));
    const std::string left = HostTables();
    EXPECT_NE(left.find("10.99.0.5 dev eth0 table main proto 84"), std::string::npos) << left;
    EXPECT_NE(left.find("10.99.0.6 dev eth0 table main proto 84"), std::string::npos) << left;
    EXPECT_NE(left.find("10.99.0.5 dev eth0 lladdr 02:00:5e:10:00:05 PERMANENT"), std::string::npos) << left;

    // The next start: its helper removes the leftovers, and only those.
    const std::string afterStart = AsUser(setup.operatorUser, [] {
        LoadLocalInterfaces();
        const std::string tables = Tables();
        ReleaseLocalInterfaces();
        return tables;
    });
    EXPECT_EQ(afterStart, before);
    EXPECT_EQ(HostTables(), before);
    EXPECT_TRUE(StateFiles(setup.operatorUser, NamespacePath()).empty());
}

// The state folder is the user's to write, so a state file is a claim: what
// it lists is removed only while the kernel shows it as the helper's own
// (its route protocol, its tag and MAC on a static entry). A link in place
// of a state file is not followed, and goes.
TEST_F(RouteHelper, ForgedAndLinkedStateFilesRemoveNothingOfAnother)
{
    AddForeignEntries();
    const std::string before = HostTables();
    const std::string folder = StateFolder(setup.operatorUser);
    ::mkdir(folder.c_str(), 0700); // or made by an earlier helper
    ASSERT_EQ(::chown(folder.c_str(), setup.operatorUser.uid, setup.operatorUser.gid), 0);
    const std::string stem = folder + "/" + NamespaceTag();
    const std::string index
        = m_net.RunIn(m_host, [] { return std::to_string(::if_nametoindex("eth0")); }).value_or("0");
    // Exactly what a helper would have listed for the site's route and the
    // administrator's entry (with its MAC), and lines that don't read.
    const std::string forged = "route 10.99.0.9 " + index + "\n" + "neigh 10.99.0.9 " + index + " 02:00:5e:10:00:09\n"
        + "route 10.99.0.9/24 " + index + "\n" + "neigh 10.99.0.9\n" + std::string(5000, 'x') + "\n"
        + "route 10.99.0.0 " + index;
    const std::string target = setup.directory + "/elsewhere.state";
    ASSERT_TRUE(WriteFile(stem + "1.state", forged, setup.operatorUser));
    ASSERT_TRUE(WriteFile(target, forged, setup.operatorUser));
    ASSERT_EQ(::symlink(target.c_str(), (stem + "2.state").c_str()), 0);
    ASSERT_EQ(::lchown((stem + "2.state").c_str(), setup.operatorUser.uid, setup.operatorUser.gid), 0);
    const std::string afterStart = AsUser(setup.operatorUser, [] {
        LoadLocalInterfaces();
        const std::string tables = Tables();
        ReleaseLocalInterfaces();
        return tables;
    });
    EXPECT_EQ(afterStart, before);
    EXPECT_EQ(HostTables(), before);
    EXPECT_TRUE(StateFiles(setup.operatorUser, NamespacePath()).empty()); // read, or unread and removed
    EXPECT_EQ(Output("cat " + target), forged); // what the link named is untouched
    ::unlink(target.c_str());
}

// Nothing of the caller's environment reaches the helper: a variable a
// netlink library would read at load time (naming a folder whose classid
// is a FIFO, where a read would wait forever) changes nothing.
TEST_F(RouteHelper, CallersEnvironmentCannotStallIt)
{
    const std::string folder = setup.directory + "/nlconf";
    ASSERT_EQ(::Run("install -d -m 0755 " + folder + " && mkfifo -m 0666 " + folder + "/classid"), 0);
    const std::string answer = AsUser(setup.operatorUser, [&] {
        TDirect helper({ "NLSYSCONFDIR=" + folder, "NLDBG=4", "NLCB=debug" });
        if (!helper.error.empty())
            return helper.error;
        if (!helper.Send("hello\n"))
            return std::string("write");
        const std::vector<std::string> lines = helper.Answers(1, 1000);
        helper.Close();
        return lines.empty() ? std::string("no answer within a second") : lines[0];
    });
    EXPECT_EQ(answer, "0 twl-route-helper 2");
    ::Run("rm -rf " + folder);
}

// SIGTERM is acted on at once: the helper removes its entries and ends,
// idle or while an answer waits for the program to take it.
TEST_F(RouteHelper, SigtermRemovesItsEntriesAtOnce)
{
    const std::string before = HostTables();
    for (const bool busy : { false, true }) {
        SCOPED_TRACE(busy ? "an answer waiting" : "idle");
        const std::string result = AsUser(setup.operatorUser, [&] {
            TDirect helper;
            if (!helper.error.empty())
                return helper.error;
            const std::string codes = helper.Send(TDirect::Indexes("route 10.99.0.5/32 IF 10.77.0.1 direct 20\n"
                                                                   "neigh 10.99.0.5 IF 02:00:5e:10:00:05\n"))
                ? helper.Codes(2)
                : "write";
            if (codes != "0 0")
                return "not written: " + codes;
            // Requests it answers into a pipe no one reads, until it can't.
            if (busy && helper.Flood(std::string(60, ' ') + "hello\n") == 0)
                return std::string("nothing sent");
            const auto signalled = std::chrono::steady_clock::now();
            ::kill(helper.pid, SIGTERM);
            int status = 0;
            const bool ended = WaitFor([&] { return ::waitpid(helper.pid, &status, WNOHANG) == helper.pid; });
            const long long ms
                = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled)
                      .count();
            helper.pid = -1;
            std::printf("%s: ended %lld ms after SIGTERM\n", busy ? "busy" : "idle", ms);
            std::fflush(stdout);
            std::string out = ended && WIFEXITED(status) ? "ended " + std::to_string(WEXITSTATUS(status)) : "not ended";
            out += "\n" + Output("ip route show 10.99.0.5/32; ip neigh show 10.99.0.5 nud permanent");
            return out;
        });
        EXPECT_EQ(result, "ended 0\n");
        EXPECT_EQ(HostTables(), before);
    }
}

// Root running the helper with another user's runtime folder in its
// environment: the helper's state goes to root's own folder, never there.
TEST_F(RouteHelper, RootIgnoresAnotherUsersRuntimeFolder)
{
    const std::string runtime = setup.operatorUser.runtime;
    ASSERT_EQ(::Run("rm -rf " + runtime + "/twinlane-routes"), 0);
    const std::string before = HostTables();
    const std::string result
        = m_net
              .RunIn(m_host,
                  [&] {
                      TDirect helper({ "XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime });
                      if (!helper.error.empty())
                          return helper.error;
                      const std::string codes
                          = helper.Send(TDirect::Indexes("route 10.99.0.5/32 IF 10.77.0.1 direct 20\nhello\n"))
                          ? helper.Codes(2)
                          : "write";
                      const std::string listed = Output("ls -A " + runtime);
                      helper.Close();
                      return codes + "\n" + listed;
                  })
              .value_or("?");
    EXPECT_EQ(result, "0 0\n"); // written, and nothing in the other's folder
    EXPECT_EQ(HostTables(), before);
}

// At most 1000 entries per user, across all of that user's helpers.
TEST_F(RouteHelper, OneThousandEntriesPerUserAcrossItsHelpers)
{
    const std::string before = HostTables();
    const std::string result = AsUser(setup.operatorUser, [] {
        auto routes = [](int from, int count) {
            std::string text;
            for (int i = from; i < from + count; ++i)
                text += "route 10.100." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250)
                    + "/32 IF 10.77.0.1 direct 20\n";
            return TDirect::Indexes(text);
        };
        std::string refusals; // the answers of refused writes, for the message
        auto written = [&refusals](TDirect& helper, std::size_t n) {
            std::size_t ok = 0;
            for (const std::string& line : helper.Answers(n)) {
                if (line.rfind("0 ", 0) == 0)
                    ++ok;
                else
                    refusals += " [" + line + "]";
            }
            return ok;
        };
        TDirect first, second;
        std::string out;
        first.Send(routes(0, 600));
        out += std::to_string(written(first, 600)) + " ";
        second.Send(routes(600, 400));
        out += std::to_string(written(second, 400)) + " ";
        second.Send(routes(1000, 1));
        out += second.Codes(1) + " ";
        first.Send(routes(1001, 1));
        out += first.Codes(1) + " ";
        // One ends: room again for the other.
        second.Close();
        first.Send(routes(1002, 1));
        out += first.Codes(1);
        first.Close();
        return out + "|" + refusals;
    });
    EXPECT_EQ(result.substr(0, result.find('|')), "600 400 9 9 0") << result;
    EXPECT_EQ(HostTables(), before);
}

// The per-user bound is kept in the user's own state folder, which the user
// may empty: a helper killed and its list deleted leaves entries no helper
// counts or removes, and the next helper starts from nothing. The kernel's
// own count of tagged entries is what no user can forge: past
// kMaxEntriesInAll nothing more is written, whoever asks.
TEST_F(RouteHelper, EmptiedStateFolderCannotLiftTheBound)
{
    using routehelper::kMaxEntriesInAll;
    constexpr std::size_t kLeft = 8; // room the orphans below leave
    // What earlier helpers, killed and stripped of their lists, left.
    std::vector<std::string> orphans;
    for (std::size_t i = 0; i < kMaxEntriesInAll - kLeft; ++i)
        orphans.push_back("route add 10.120." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250)
            + "/32 dev eth0 proto 84 scope link src 10.77.0.1 metric 20");
    ASSERT_TRUE(m_net.IpBatch(m_host, orphans)) << m_net.Error();
    const std::string result = AsUser(setup.operatorUser, [] {
        auto routes = [](int from, int count) {
            std::string text;
            for (int i = from; i < from + count; ++i)
                text += "route 10.121.0." + std::to_string(1 + i) + "/32 IF 10.77.0.1 direct 20\n";
            return TDirect::Indexes(text);
        };
        std::string out;
        {
            TDirect first;
            first.Send(routes(0, 5));
            out += first.Codes(5) + " | ";
            // Killed, and its list deleted: its five stay, unlisted.
            ::kill(first.pid, SIGKILL);
            first.Close();
            for (const std::string& name : StateFiles(setup.operatorUser))
                ::unlink((StateFolder(setup.operatorUser) + "/" + name).c_str());
        }
        TDirect second;
        second.Send(routes(5, 5));
        out += second.Codes(5);
        second.Send(TDirect::Indexes("neigh 10.121.0.20 IF 02:00:5e:10:00:20\n"));
        out += " " + second.Codes(1);
        second.Close();
        return out;
    });
    EXPECT_EQ(result, "0 0 0 0 0 | 0 0 0 9 9 9");
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    unavailable = setup.Make();
    const int result = twltest::RunAllTests();
    setup.Remove();
    return result;
}
