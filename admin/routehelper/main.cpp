// twl-route-helper: the one part of TwinlaneAdmin that may change the
// network tables. It holds CAP_NET_ADMIN as a file capability, runs with the
// operator's own identity, and takes requests on its standard input, one
// line at a time (routeProtocol.h), answering each on its standard output.
//
// It is a trust boundary: any member of the group may run it directly, so
// it enforces the rules itself (routeChecks.h). It writes only /32 host
// routes on an Ethernet interface that is up, directly attached, metric 20,
// and static neighbour entries, never for an address another may not lose
// (the computer's own, a gateway, a subnet's broadcast, one that already
// has someone else's static entry or host route). It deletes only what it
// wrote. It records what it wrote and removes every one of them when the
// program releases it, when its input closes (the program crashed or was
// killed) or on SIGTERM. What a killed helper left is removed by the next
// one from its state file, as far as the kernel still shows it as ours.
//
// It reads no environment variable and no file the caller can name: the
// netlink library it links (libmnl) has no constructors, and its state
// folder follows from its user id.
#include "admin/routehelper/routeChecks.h"
#include "admin/routehelper/routeProtocol.h"
#include "admin/routehelper/routeRecord.h"
#include "admin/routehelper/rtnetlink.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <linux/neighbour.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace routehelper;

namespace {

struct tRESULT {
    TReason reason = TReason::Ok;
    std::string detail; // the system's words for a SystemError
};

tRESULT SystemError(int error)
{
    return { TReason::SystemError, TRtNetlink::ErrorText(error) };
}

// The descriptor that reports SIGTERM; every wait watches it, so the signal
// is acted on at once, also while an answer waits to be taken.
int terminationFd = -1;
bool terminated = false;

bool TerminationPending()
{
    if (terminated)
        return true;
    pollfd pfd { terminationFd, POLLIN, 0 };
    terminated = ::poll(&pfd, 1, 0) == 1;
    return terminated;
}

void Answer(TReason reason, const std::string& detail = {})
{
    const std::string line = FormatAnswer(reason, detail.empty() ? ReasonText(reason) : detail);
    std::size_t done = 0;
    while (done < line.size() && !terminated) {
        pollfd fds[] = { { STDOUT_FILENO, POLLOUT, 0 }, { terminationFd, POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents & POLLIN) {
            terminated = true;
            return;
        }
        const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return; // the program is gone; its end of the pipe tells the loop
        done += static_cast<std::size_t>(n);
    }
}

class THelper {
public:
    THelper()
    {
        m_record.OpenFolder();
        m_record.CollectLeftovers([this](const std::vector<tRECORDED>& listed) { RemoveOwn(listed); });
        m_record.Open();
    }

    // Removes every entry still recorded.
    void RemoveAll()
    {
        const std::vector<tRECORDED> entries = m_record.Entries();
        for (const tRECORDED& e : RemoveOwn(entries))
            m_record.Remove(e);
    }

    // Removes every entry and, when all went, the state file; what could
    // not be removed stays listed for the next helper.
    void End()
    {
        RemoveAll();
        if (m_record.Entries().empty())
            m_record.Close();
    }

    // Answers one request; false when the program released the helper.
    bool Handle(const TRequest& r)
    {
        switch (r.command) {
        case TCommand::Hello:
            if (!HoldsNetAdmin())
                Answer(TReason::NoCapability);
            else
                Answer(TReason::Ok, std::string(kHelperName) + " " + std::to_string(kProtocolVersion));
            return true;
        case TCommand::Release:
            End();
            Answer(TReason::Ok);
            return false;
        case TCommand::Clear:
            RemoveAll();
            Reply(m_record.Entries().empty() ? tRESULT {} : tRESULT { TReason::SystemError, "not all removed" });
            return true;
        case TCommand::Route:
            Reply(AddRoute(r));
            return true;
        case TCommand::Neigh:
            Reply(AddNeighbour(r));
            return true;
        case TCommand::DelRoutes:
            Reply(DeleteOwn(r.address, true));
            return true;
        case TCommand::DelNeigh:
            Reply(DeleteOwn(r.address, false));
            return true;
        }
        Answer(TReason::Malformed);
        return true;
    }

private:
    static void Reply(const tRESULT& result) { Answer(result.reason, result.detail); }

    bool Ours(uint32_t address) const { return m_record.HoldsAddress(address); }

    // The tables as they are now, and the checks every write passes first.
    tRESULT Check(uint32_t address, uint32_t interfaceIndex, tTABLES& tables)
    {
        if (!IsUnicast(address))
            return { TReason::BadAddress, {} };
        if (const int error = m_netlink.Read(tsAll, tables); error < 0)
            return { TReason::ReadFailed, TRtNetlink::ErrorText(error) };
        if (const TReason r = CheckInterface(tables, interfaceIndex); r != TReason::Ok)
            return { r, {} };
        const TReason r = CheckDestination(tables, address, [this](uint32_t a) { return Ours(a); });
        return { r, {} };
    }

    tRESULT AddRoute(const TRequest& r)
    {
        if (r.prefixLength != kHostPrefixLength)
            return { TReason::NotHostRoute, {} };
        if (r.nextHop != 0)
            return { TReason::BadNextHop, {} };
        if (r.metric != kHostRouteMetric)
            return { TReason::BadMetric, {} };
        tTABLES tables;
        if (tRESULT checked = Check(r.address, r.interfaceIndex, tables); checked.reason != TReason::Ok)
            return checked;
        if (CheckSource(tables, r.source, r.interfaceIndex) != TReason::Ok)
            return { TReason::NotLocalAddress, {} };
        const tRECORDED entry { true, r.address, r.interfaceIndex, {} };
        // Ours already: written again in place.
        const bool ours = m_record.Contains(entry);
        if (!ours && TaggedEntries(tables) >= kMaxEntriesInAll)
            return { TReason::TooMany, {} };
        if (!m_record.Add(entry))
            return { TReason::TooMany, {} };
        const int error = m_netlink.AddHostRoute(r.address, r.interfaceIndex, r.source, ours);
        if (error < 0) {
            if (!ours)
                m_record.Remove(entry);
            return error == -EEXIST ? tRESULT { TReason::RouteExists, {} } : SystemError(error);
        }
        return {};
    }

    tRESULT AddNeighbour(const TRequest& r)
    {
        if ((r.mac[0] & 1) || r.mac == tMAC {})
            return { TReason::BadMacAddress, {} };
        tTABLES tables;
        if (tRESULT checked = Check(r.address, r.interfaceIndex, tables); checked.reason != TReason::Ok)
            return checked;
        const tRECORDED entry { false, r.address, r.interfaceIndex, r.mac };
        // Another MAC of ours on the same interface is replaced with it.
        std::vector<tRECORDED> replaced;
        for (const tRECORDED& e : m_record.Entries()) {
            if (!e.isRoute && e.address == r.address && e.interfaceIndex == r.interfaceIndex && !(e == entry))
                replaced.push_back(e);
        }
        const bool recorded = m_record.Contains(entry);
        // Only a new entry adds to the kernel's count; ours is replaced.
        if (!recorded && replaced.empty() && TaggedEntries(tables) >= kMaxEntriesInAll)
            return { TReason::TooMany, {} };
        if (!m_record.Add(entry))
            return { TReason::TooMany, {} };
        // The checks found no static entry of another, so what the interface
        // holds for the address (learnt, or ours) may be replaced.
        const int error = m_netlink.AddNeighbour(r.address, r.interfaceIndex, r.mac, true);
        if (error < 0) {
            if (!recorded)
                m_record.Remove(entry);
            return SystemError(error);
        }
        for (const tRECORDED& e : replaced)
            m_record.Remove(e);
        return {};
    }

    tRESULT DeleteOwn(uint32_t address, bool routes)
    {
        std::vector<tRECORDED> own;
        for (const tRECORDED& e : m_record.Entries()) {
            if (e.isRoute == routes && e.address == address)
                own.push_back(e);
        }
        if (own.empty())
            return { TReason::NotFound, {} };
        const std::vector<tRECORDED> gone = RemoveOwn(own);
        for (const tRECORDED& e : gone)
            m_record.Remove(e);
        if (gone.size() != own.size())
            return { TReason::SystemError, "not all removed" };
        return {};
    }

    // Removes the listed entries while the kernel shows them as the helper's
    // own; returns those that are gone now. Reads the neighbour table once,
    // whatever the number of entries: routes need no read, since the kernel
    // deletes a route only when its protocol is ours.
    std::vector<tRECORDED> RemoveOwn(const std::vector<tRECORDED>& entries)
    {
        std::vector<tRECORDED> gone;
        tTABLES tables;
        const bool anyNeighbour
            = std::any_of(entries.begin(), entries.end(), [](const tRECORDED& e) { return !e.isRoute; });
        const bool read = !anyNeighbour || m_netlink.Read(tsNeighbours, tables) == 0;
        for (const tRECORDED& e : entries) {
            if (e.isRoute) {
                const int error = m_netlink.DeleteHostRoute(e.address, e.interfaceIndex);
                if (error == 0 || error == -ESRCH || error == -ENODEV)
                    gone.push_back(e);
                continue;
            }
            if (!read)
                continue;
            const auto present = std::find_if(tables.neighbours.begin(), tables.neighbours.end(),
                [&](const tNEIGHBOUR& n) { return n.address == e.address && n.interfaceIndex == e.interfaceIndex; });
            // Replaced since by someone else (another MAC, another state,
            // no tag of ours): no longer ours to remove.
            const bool ours = present != tables.neighbours.end() && (present->state & NUD_PERMANENT)
                && present->protocol == kRouteProtocol && present->mac == e.mac;
            if (!ours) {
                gone.push_back(e);
                continue;
            }
            const int error = m_netlink.DeleteNeighbour(e.address, e.interfaceIndex);
            if (error == 0 || error == -ENOENT || error == -ENODEV)
                gone.push_back(e);
        }
        return gone;
    }

    TRtNetlink m_netlink;
    TRouteRecord m_record;
};

enum class TRead { Line, TooLong, End };

// Requests arrive as lines; a line longer than the limit is read to its end
// and dropped.
class TLineReader {
public:
    // Waits for input or SIGTERM; End on either, or when the input closes.
    TRead Next(std::string& line)
    {
        for (;;) {
            const std::size_t newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                const bool tooLong = m_skipping || line.size() >= kMaxRequestLength;
                m_skipping = false;
                if (tooLong) {
                    line.clear();
                    return TRead::TooLong;
                }
                return TRead::Line;
            }
            if (m_buffer.size() >= kMaxRequestLength) {
                // Nothing of an overlong line is kept; its end is awaited.
                m_buffer.clear();
                m_skipping = true;
            }
            pollfd fds[] = { { STDIN_FILENO, POLLIN, 0 }, { terminationFd, POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return TRead::End;
            }
            if (fds[1].revents & POLLIN) {
                terminated = true;
                return TRead::End;
            }
            char chunk[512];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return TRead::End;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    std::string m_buffer;
    bool m_skipping = false;
};

} // namespace

int main(int argc, char**)
{
    // Nothing here reads the environment; without it, nothing linked later
    // can either.
    ::clearenv();
    if (argc != 1) {
        std::fprintf(stderr, "%s takes no arguments; TwinlaneAdmin starts it.\n", kHelperName);
        return 2;
    }
    // The terminal's and the session's signals reach the whole process group:
    // the program then closes in order and releases the helper itself.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    if (::sigprocmask(SIG_BLOCK, &term, nullptr) != 0
        || (terminationFd = ::signalfd(-1, &term, SFD_CLOEXEC | SFD_NONBLOCK)) < 0) {
        std::perror(kHelperName);
        return 1;
    }

    THelper helper;
    TLineReader reader;
    std::string line;
    while (!TerminationPending()) {
        const TRead read = reader.Next(line);
        if (read == TRead::End)
            break;
        if (read == TRead::TooLong) {
            Answer(TReason::Oversized);
            continue;
        }
        const tPARSED parsed = ParseRequest(line);
        if (!parsed.request) {
            Answer(parsed.reason);
            continue;
        }
        if (!helper.Handle(*parsed.request))
            return 0;
    }
    // No release: the program is gone, or we were told to end.
    helper.End();
    return 0;
}
