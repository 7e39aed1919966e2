#include "admin/routehelper/routeRecord.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace routehelper {

namespace {

constexpr const char* kStateSuffix = ".state";
constexpr const char* kNewSuffix = ".new"; // created, locked, not yet in use
// A state file larger than this is no file of ours.
constexpr std::size_t kMaxStateSize = kMaxEntriesPerUser * 64;

// State files are per network namespace: a dead helper's entries are
// removed only where they were written.
std::string NamespaceTag()
{
    struct stat st { };
    if (::stat("/proc/self/ns/net", &st) != 0)
        return "net0-";
    return "net" + std::to_string(st.st_ino) + "-";
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// An open folder that belongs to this user and that no one else may enter.
bool Private(int fd)
{
    struct stat st { };
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The folder name inside parent, created if missing, opened without
// following a link; -1 unless it is private to this user.
int OpenPrivateFolder(int parent, const std::string& name)
{
    if (parent < 0)
        return -1;
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && !Private(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string ReadBounded(int fd)
{
    std::string text;
    char buffer[4096];
    while (text.size() <= kMaxStateSize) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

bool WriteAllAt(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The names in the folder, read through a duplicate of its descriptor.
std::vector<std::string> Names(int folder)
{
    std::vector<std::string> names;
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// A state file opened for reading: a plain file of this user, not a link,
// not a pipe that would block the open. -1 otherwise.
int OpenStateFile(int folder, const std::string& name)
{
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TRouteRecord::~TRouteRecord()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_folder >= 0)
        ::close(m_folder);
}

bool TRouteRecord::OpenFolder()
{
    if (m_folder >= 0)
        return true;
    const std::string uid = std::to_string(::getuid());
    const int run = ::open("/run/user", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (run >= 0) {
        const int runtime = ::openat(run, uid.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(run);
        if (runtime >= 0) {
            if (Private(runtime))
                m_folder = OpenPrivateFolder(runtime, "twinlane-routes");
            ::close(runtime);
            if (m_folder >= 0)
                m_folderPath = "/run/user/" + uid + "/twinlane-routes";
        }
    }
    if (m_folder < 0) {
        const int tmp = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        m_folder = OpenPrivateFolder(tmp, "twinlane-routes-" + uid);
        if (tmp >= 0)
            ::close(tmp);
        if (m_folder >= 0)
            m_folderPath = "/tmp/twinlane-routes-" + uid;
    }
    return m_folder >= 0;
}

void TRouteRecord::CollectLeftovers(const std::function<void(const std::vector<tRECORDED>&)>& remove)
{
    if (m_folder < 0)
        return;
    const std::string tag = NamespaceTag();
    std::vector<std::string> taken;
    std::vector<int> locks;
    std::vector<tRECORDED> listed;
    for (const std::string& name : Names(m_folder)) {
        if (name.rfind(tag, 0) != 0 || !(EndsWith(name, kStateSuffix) || EndsWith(name, kNewSuffix)))
            continue;
        const int fd = OpenStateFile(m_folder, name);
        if (fd < 0) {
            // A link or something else that is no state file: never read,
            // never followed, and out of the way.
            struct stat st { };
            if (::fstatat(m_folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
                ::unlinkat(m_folder, name.c_str(), 0);
            continue;
        }
        // A lock that can't be taken belongs to a helper that still runs.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        for (const tRECORDED& e : Parse(ReadBounded(fd))) {
            if (std::find(listed.begin(), listed.end(), e) == listed.end())
                listed.push_back(e);
        }
        taken.push_back(name);
        locks.push_back(fd);
    }
    if (!listed.empty())
        remove(listed);
    for (const std::string& name : taken)
        ::unlinkat(m_folder, name.c_str(), 0);
    for (int fd : locks)
        ::close(fd);
}

bool TRouteRecord::Open()
{
    if (m_folder < 0 || m_fd >= 0)
        return m_fd >= 0;
    const std::string stem = NamespaceTag() + std::to_string(::getpid());
    const std::string fresh = stem + kNewSuffix;
    // Locked before it gets the name that others look for, so no one takes
    // a helper's new file for a dead one's.
    ::unlinkat(m_folder, fresh.c_str(), 0);
    const int fd = ::openat(m_folder, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX) != 0
        || ::renameat(m_folder, fresh.c_str(), m_folder, (stem + kStateSuffix).c_str()) != 0) {
        ::unlinkat(m_folder, fresh.c_str(), 0);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_name = stem + kStateSuffix;
    Save();
    return true;
}

void TRouteRecord::Close()
{
    if (m_fd < 0)
        return;
    ::unlinkat(m_folder, m_name.c_str(), 0);
    ::close(m_fd);
    m_fd = -1;
    m_name.clear();
}

bool TRouteRecord::Contains(const tRECORDED& entry) const
{
    return std::find(m_entries.begin(), m_entries.end(), entry) != m_entries.end();
}

bool TRouteRecord::HoldsAddress(uint32_t address) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const tRECORDED& e) { return e.address == address; });
}

std::size_t TRouteRecord::OthersEntries() const
{
    if (m_folder < 0)
        return 0;
    std::size_t count = 0;
    for (const std::string& name : Names(m_folder)) {
        if (name == m_name || !EndsWith(name, kStateSuffix))
            continue;
        const int fd = OpenStateFile(m_folder, name);
        if (fd < 0)
            continue;
        // A file whose lock is free is a dead helper's list: its entries are
        // removed by the next helper of its namespace, they count for no one.
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
            count += Parse(ReadBounded(fd)).size();
        ::close(fd);
    }
    return count;
}

bool TRouteRecord::Add(const tRECORDED& entry)
{
    if (Contains(entry))
        return true;
    if (m_entries.size() >= kMaxEntriesPerUser || m_entries.size() + OthersEntries() >= kMaxEntriesPerUser)
        return false;
    m_entries.push_back(entry);
    Save();
    return true;
}

void TRouteRecord::Remove(const tRECORDED& entry)
{
    const auto it = std::find(m_entries.begin(), m_entries.end(), entry);
    if (it == m_entries.end())
        return;
    m_entries.erase(it);
    Save();
}

void TRouteRecord::Save()
{
    if (m_fd < 0)
        return;
    // Written over the old text, then cut: a kill in between leaves at most
    // entries already removed listed, never one missing.
    const std::string text = Format(m_entries);
    if (WriteAllAt(m_fd, text))
        (void)::ftruncate(m_fd, static_cast<off_t>(text.size()));
}

std::string TRouteRecord::Format(const std::vector<tRECORDED>& entries)
{
    std::string text;
    for (const tRECORDED& e : entries) {
        if (e.isRoute)
            text += "route " + FormatAddress(e.address) + " " + std::to_string(e.interfaceIndex) + "\n";
        else
            text += "neigh " + FormatAddress(e.address) + " " + std::to_string(e.interfaceIndex) + " "
                + FormatMac(e.mac) + "\n";
    }
    return text;
}

std::vector<tRECORDED> TRouteRecord::Parse(const std::string& text)
{
    std::vector<tRECORDED> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line) && entries.size() < kMaxEntriesPerUser) {
        // The same reading as a request: a state file says nothing a request
        // could not.
        if (line.rfind("route ", 0) == 0) {
            std::istringstream f(line.substr(6));
            std::string address, index, metric, rest;
            f >> address >> index;
            // An older helper listed the metric too, always this one.
            if ((f >> metric && metric != std::to_string(kHostRouteMetric)) || f >> rest)
                continue;
            const tPARSED p = ParseRequest("route " + address + "/32 " + index + " 0.0.0.1 direct 20");
            if (p.request)
                entries.push_back({ true, p.request->address, p.request->interfaceIndex, {} });
        } else if (line.rfind("neigh ", 0) == 0) {
            const tPARSED p = ParseRequest(line);
            if (p.request)
                entries.push_back({ false, p.request->address, p.request->interfaceIndex, p.request->mac });
        }
    }
    return entries;
}

} // namespace routehelper
