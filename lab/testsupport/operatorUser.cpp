/*
 * Builds and tears down the accounts and files for tests that run programs as an unprivileged
 * operator, and adds shell and /proc helpers to inspect the results. Make, which needs root, adds
 * the group and user, installs a capability-carrying copy of the route helper in a fresh directory
 * and gives each user a private runtime directory there. Become then switches a child process to
 * one of those users, and Remove deletes the directory. StateFolder and StateFiles find state
 * files by user id and namespace inode.
 */
#include "lab/testsupport/operatorUser.h"

#include "lab/labNet.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kOperatorName = "twl-op-test";
constexpr const char* kOutsiderName = "nobody";
constexpr const char* kGroupName = "twinlane";

// Null when the account is missing or the directory can't be made, including when run-<name>
// already exists.
std::optional<TUser> MakeUser(const char* name, const std::string& base)
{
    const passwd* pw = ::getpwnam(name);
    if (!pw)
        return std::nullopt;
    TUser u { pw->pw_uid, pw->pw_gid, base + "/run-" + name };
    if (::mkdir(u.runtime.c_str(), 0700) != 0 || ::chown(u.runtime.c_str(), u.uid, u.gid) != 0)
        return std::nullopt;
    return u;
}

} // namespace

int Run(const std::string& command)
{
    // The command's exit code, or -1 when it did not exit normally.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Output(const std::string& command)
{
    std::string text;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            text.append(buffer, n);
        ::pclose(p);
    }
    return text;
}

std::string Tables()
{
    return Output("ip -4 -d route show table all 2>&1") + Output("ip -4 neigh show nud all 2>&1");
}

std::string StateFolder(const TUser& user)
{
    const std::string runtime = "/run/user/" + std::to_string(user.uid);
    struct stat st { };
    // The runtime directory counts only as a real directory (lstat follows no link) owned by the
    // user with no group or other bits. For example, uid 1001 with /run/user/1001 at 0700 gives
    // /run/user/1001/twinlane-routes, and at 0755 gives /tmp/twinlane-routes-1001.
    if (::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user.uid && (st.st_mode & 077) == 0)
        return runtime + "/twinlane-routes";
    return "/tmp/twinlane-routes-" + std::to_string(user.uid);
}

std::vector<std::string> StateFiles(const TUser& user, const std::string& namespacePath)
{
    std::string tag;
    if (!namespacePath.empty()) {
        struct stat st { };
        // A missing namespace gives a one-entry list holding the message, so a caller expecting no
        // files sees it.
        if (::stat(namespacePath.c_str(), &st) != 0)
            return { "no namespace " + namespacePath };
        // The namespace's inode becomes a name prefix, e.g. inode 4026532 gives net4026532-; with
        // no namespace the tag is empty and every name matches.
        tag = "net" + std::to_string(st.st_ino) + "-";
    }
    std::vector<std::string> names;
    if (DIR* d = ::opendir(StateFolder(user).c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // Skips ., .. and hidden files; a missing folder yields an empty list.
            if (name[0] != '.' && name.rfind(tag, 0) == 0)
                names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

std::string TOperatorSetup::Make()
{
    if (std::string why = lab::UnavailableReason(); !why.empty())
        return why;
    const char* bin = std::getenv("TWL_BIN_DIR");
    if (!bin)
        return "TWL_BIN_DIR is not set";
    // Two tests may set up at once: the account files are locked by one
    // writer at a time, so a refused step is tried again.
    const std::string steps = std::string("for i in 1 2 3 4 5 6 7 8 9 10; do ") + "{ getent group " + kGroupName
        + " >/dev/null || groupadd --system " + kGroupName + "; } 2>/dev/null; " + "{ id " + kOperatorName
        + " >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin " + kOperatorName
        + "; } 2>/dev/null; " + "id -nG " + kOperatorName + " 2>/dev/null | grep -qw " + kGroupName
        + " || usermod -a -G " + kGroupName + " " + kOperatorName + " 2>/dev/null; " + "id -nG " + kOperatorName
        + " 2>/dev/null | grep -qw " + kGroupName + " && exit 0; sleep 1; done; exit 1";
    // Each of up to ten rounds creates only what is still missing and exits 0 once the membership
    // shows; otherwise it sleeps 1 s and tries again.
    if (Run(steps) != 0)
        return "could not create the user " + std::string(kOperatorName) + " in the group " + kGroupName;
    const group* gr = ::getgrnam(kGroupName);
    if (!gr)
        return "no group";
    twinlaneGid = gr->gr_gid;
    char dir[] = "/tmp/twl-helper-XXXXXX";
    // Mode 0755 lets both test users reach the helper, which the install below gives owner root,
    // the group, mode 0750 and cap_net_admin.
    if (!::mkdtemp(dir) || ::chmod(dir, 0755) != 0)
        return "no temporary directory";
    directory = dir;
    helperPath = directory + "/twl-route-helper";
    const std::string install = "install -o root -g " + std::string(kGroupName) + " -m 0750 " + bin
        + "/twl-route-helper " + helperPath + " && setcap cap_net_admin=ep " + helperPath;
    if (Run(install) != 0)
        return "could not install the helper with its capability (setcap, file system without capabilities?)";
    const auto op = MakeUser(kOperatorName, directory);
    const auto other = MakeUser(kOutsiderName, directory);
    if (!op || !other)
        return "no runtime directories";
    operatorUser = *op;
    outsider = *other;
    return {};
}

void TOperatorSetup::Remove()
{
    if (!directory.empty())
        Run("rm -rf " + directory);
    directory.clear();
}

bool TOperatorSetup::Become(const TUser& u, bool inGroup) const
{
    ::setenv("XDG_RUNTIME_DIR", u.runtime.c_str(), 1);
    ::setenv("TWL_ROUTE_HELPER", helperPath.c_str(), 1);
    // Groups are set first and the gid before the uid, since after setuid the privilege to change
    // them is gone. inGroup passes only u.gid or also twinlaneGid, and the last checks confirm the
    // real and effective uid.
    const gid_t groups[] = { u.gid, twinlaneGid };
    return ::setgroups(inGroup ? 2 : 1, groups) == 0 && ::setgid(u.gid) == 0 && ::setuid(u.uid) == 0
        && ::getuid() == u.uid && ::geteuid() == u.uid;
}

std::map<pid_t, std::string> ProcessStatuses()
{
    std::map<pid_t, std::string> statuses;
    if (DIR* d = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(d)) {
            // Non-numeric entries parse as 0 and are skipped; a process gone before its status is
            // read gets an empty text.
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0)
                continue;
            std::ifstream file("/proc/" + std::to_string(pid) + "/status");
            statuses[pid] = std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        }
        ::closedir(d);
    }
    return statuses;
}
