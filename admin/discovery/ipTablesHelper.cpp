#include "admin/discovery/ipTablesHelper.h"

#include "admin/routehelper/rtnetlink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using namespace routehelper;

namespace {

// Where the package and scripts/setup-operator.sh put the helper, one path
// for both (packaging/machine-setup.sh names it).
constexpr const char* kInstalledPath = TWL_HELPER_INSTALLED_PATH;
constexpr const char* kGroupName = "twinlane";
constexpr int kEndTimeoutMs = 5000;
constexpr std::size_t kMaxAnswerLength = 512;

QString Prefix()
{
    return QStringLiteral("Host routes can't be written: ");
}

bool HasFileCapability(const QString& path)
{
    return ::getxattr(QFile::encodeName(path).constData(), "security.capability", nullptr, 0) > 0;
}

QString ProgramDirectory()
{
    // The executable, not the application object: also without one.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

} // namespace

TRouteHelperLink::TRouteHelperLink() = default;

TRouteHelperLink::~TRouteHelperLink()
{
    Stop();
}

QString TRouteHelperLink::UnsafeBecause(const QString& path)
{
    if (::getuid() == 0)
        return {};
    // The file itself as the system will run it: links resolved.
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        return QStringLiteral("%1 does not exist").arg(path);
    QString at = real;
    for (bool file = true;; file = false) {
        struct stat st { };
        if (::stat(QFile::encodeName(at).constData(), &st) != 0)
            return QStringLiteral("%1 can't be examined").arg(at);
        const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        const bool sticky = !file && (st.st_mode & S_ISVTX);
        if (st.st_uid != 0 || (othersWrite && !sticky))
            return QStringLiteral("%1 is not owned by root or may be changed by other users").arg(at);
        if (at == QLatin1String("/"))
            return {};
        at = QFileInfo(at).path();
    }
}

void TRouteHelperLink::SetProblem(TReason reason, const QString& text)
{
    m_problemReason = reason;
    m_problem = text;
}

bool TRouteHelperLink::Locate()
{
    const QString name = QString::fromLatin1(kHelperName);
    const auto mayNotRun = [](const QString& path) {
        return Prefix()
            + QStringLiteral("this user may not run %1; add the user to the group %2 (usermod -a -G %2 <user>) "
                             "and log in again.")
                  .arg(path, QLatin1String(kGroupName));
    };
    const auto unsafe = [](const QString& path, const QString& why) {
        return Prefix() + QStringLiteral("%1 is not used: %2.").arg(path, why);
    };
    QStringList candidates;
    const QString chosen = qEnvironmentVariable(kPathVariable);
    const bool named = !chosen.isEmpty();
    if (named) {
        candidates << chosen;
    } else {
        candidates << ProgramDirectory() + QLatin1Char('/') + name
                   << QDir::cleanPath(ProgramDirectory() + QStringLiteral("/../libexec/twinlane/") + name)
                   << QString::fromLatin1(kInstalledPath);
        candidates.removeDuplicates();
    }
    const bool privileged = HoldsNetAdmin();
    SetProblem(TReason::Ok, {});
    auto note = [this](TReason reason, const QString& text) {
        if (m_problemReason == TReason::Ok)
            SetProblem(reason, text);
    };
    for (const QString& candidate : candidates) {
        const QByteArray file = QFile::encodeName(candidate);
        if (::access(file.constData(), F_OK) != 0) {
            // A helper the user may not even look at: its folder is closed.
            if (errno == EACCES)
                note(TReason::NotPermitted, mayNotRun(candidate));
            continue;
        }
        if (::access(file.constData(), X_OK) != 0) {
            note(TReason::NotPermitted, mayNotRun(candidate));
            continue;
        }
        // Also a named one: whoever can change it could run anything as
        // this user in its place.
        if (const QString why = UnsafeBecause(candidate); !why.isEmpty()) {
            note(TReason::UnsafeHelper, unsafe(candidate, why));
            continue;
        }
        // A copy without the capability (a build tree's) serves only a
        // process that holds the right itself, unless named on purpose.
        if (!named && !privileged && !HasFileCapability(candidate)) {
            note(TReason::NoCapability,
                Prefix()
                    + QStringLiteral("%1 does not hold CAP_NET_ADMIN; the package twinlane or "
                                     "scripts/setup-operator.sh installs it with the capability.")
                          .arg(candidate));
            continue;
        }
        // Run as the system resolves it now, so a link changed meanwhile
        // leads nowhere else.
        m_path = QFileInfo(candidate).canonicalFilePath();
        SetProblem(TReason::Ok, {});
        return true;
    }
    m_path = candidates.value(0);
    if (m_problemReason == TReason::Ok)
        SetProblem(TReason::NoHelper,
            named ? Prefix() + QStringLiteral("%1 (from %2) does not exist.").arg(chosen, QLatin1String(kPathVariable))
                  : Prefix()
                    + QStringLiteral("%1 is not installed (the package twinlane or scripts/setup-operator.sh "
                                     "installs it).")
                          .arg(name));
    return false;
}

bool TRouteHelperLink::Start()
{
    if (Running())
        return true;
    if (!Locate())
        return false;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        SetProblem(TReason::NoHelper, Prefix() + QStringLiteral("no pipe to the route helper."));
        return false;
    }
    // The helper's standard input and output are its end of the pair; ours
    // stays closed on exec, so no other child keeps the helper alive. It
    // gets no environment: nothing of this user's session is its business.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, sv[1], STDOUT_FILENO);
    const QByteArray file = QFile::encodeName(m_path);
    char* argv[] = { const_cast<char*>(file.constData()), nullptr };
    char* noEnvironment[] = { nullptr };
    pid_t pid = -1;
    const int error = posix_spawn(&pid, file.constData(), &actions, nullptr, argv, noEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    if (error != 0) {
        ::close(sv[0]);
        SetProblem(error == EACCES ? TReason::NotPermitted : TReason::NoHelper,
            Prefix() + QStringLiteral("%1 did not start (%2).").arg(m_path, QString::fromLocal8Bit(strerror(error))));
        return false;
    }
    m_fd = sv[0];
    m_pid = pid;
    const TAnswer hello = Ask({ TCommand::Hello });
    if (hello.reason == TReason::NoHelper) {
        SetProblem(TReason::NoHelper, Prefix() + QStringLiteral("%1 did not answer.").arg(m_path));
        return false;
    }
    // Without the capability it still runs: every write then fails with the
    // system's own reason.
    if (hello.reason == TReason::NoCapability)
        SetProblem(TReason::NoCapability,
            Prefix()
                + QStringLiteral("%1 does not hold CAP_NET_ADMIN; the package twinlane or scripts/setup-operator.sh "
                                 "installs it with the capability.")
                      .arg(m_path));
    // Between requests the helper says nothing: input then means it ended.
    if (QCoreApplication::instance()) {
        m_watch = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_watch.get(), &QSocketNotifier::activated, m_watch.get(), [this] {
            m_inWatch = true;
            Lost();
            m_inWatch = false;
        });
    }
    return true;
}

TAnswer TRouteHelperLink::Ask(const TRequest& request)
{
    const TAnswer noHelper { TReason::NoHelper, ReasonText(TReason::NoHelper) };
    if (!Running())
        return noHelper;
    if (m_watch)
        m_watch->setEnabled(false);
    const std::string line = FormatRequest(request);
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::send(m_fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Lost();
            return noHelper;
        }
        done += static_cast<std::size_t>(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    std::string answer;
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                  .count();
        pollfd pfd { m_fd, POLLIN, 0 };
        const int ready = left > 0 ? ::poll(&pfd, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        char c;
        if (ready <= 0 || ::read(m_fd, &c, 1) != 1 || answer.size() > kMaxAnswerLength) {
            Lost();
            return noHelper;
        }
        if (c == '\n')
            break;
        answer += c;
    }
    const std::optional<TAnswer> parsed = ParseAnswer(answer);
    if (!parsed) {
        Lost();
        return noHelper;
    }
    if (m_watch)
        m_watch->setEnabled(true);
    return *parsed;
}

void TRouteHelperLink::Stop()
{
    if (!Running())
        return;
    if (m_watch)
        m_watch->setEnabled(false);
    const TRequest release { TCommand::Release };
    const std::string line = FormatRequest(release);
    // Its answer comes once it has removed everything; the end of its
    // process is what counts, and Drop waits for that.
    if (::send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        pollfd pfd { m_fd, POLLIN, 0 };
        ::poll(&pfd, 1, kAnswerTimeoutMs);
    }
    Drop();
}

void TRouteHelperLink::Lost()
{
    if (!Running())
        return;
    Drop();
    if (m_onLost)
        m_onLost();
}

void TRouteHelperLink::Drop()
{
    if (m_watch) {
        m_watch->setEnabled(false);
        // Inside its own signal it is deleted once that has returned; after
        // the application is gone (a link released only at the process's
        // end) its event dispatcher is too, and it is left alone.
        if (m_inWatch)
            m_watch.release()->deleteLater();
        else if (QCoreApplication::instance())
            m_watch.reset();
        else
            (void)m_watch.release();
    }
    if (m_fd >= 0) {
        // Closing our end is what makes a helper that missed the release
        // remove its entries and end.
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_pid <= 0)
        return;
    // Waited for, so that its state file is free for the next helper.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndTimeoutMs);
    for (;;) {
        const pid_t ended = ::waitpid(m_pid, nullptr, WNOHANG);
        if (ended == m_pid || (ended < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
}
