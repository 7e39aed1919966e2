#include "logger/core/boardJournal.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kJournalMode = 0664;
constexpr size_t kReadChunk = 64 * 1024;
// Another copy's rewrite holds the journal for a moment: wait that long at
// most.
constexpr int kLockAttempts = 50;
constexpr useconds_t kLockWaitUs = 10000;

// A regular file with no other name: a hard link planted under the
// journal's name (to a file the group may write, say the settings) is not
// read or written through, only replaced.
bool IsJournalFile(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

} // namespace

TBoardJournal::TReadResult TBoardJournal::Read(const QString& path)
{
    TReadResult result;
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking: a FIFO planted under the journal's name must not hang
    // the start.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.foreign = errno == ELOOP;
        if (errno != ENOENT)
            result.error = errno == ELOOP ? QStringLiteral("%1 is a symbolic link").arg(path)
                                          : QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return result;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !IsJournalFile(st)) {
        ::close(fd);
        result.error = QStringLiteral("%1 is not a regular file of its own").arg(path);
        result.foreign = true;
        return result;
    }
    QByteArray text;
    for (;;) {
        const qsizetype at = text.size();
        const qsizetype want = qsizetype(std::min<qint64>(kReadChunk, kMaxFileSize + 1 - at));
        if (want <= 0)
            break;
        text.resize(at + want);
        const ssize_t n = ::read(fd, text.data() + at, size_t(want));
        if (n < 0 && errno == EINTR) {
            text.resize(at);
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            result.error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(error)));
            return result;
        }
        text.resize(at + n);
        if (n == 0)
            break;
    }
    ::close(fd);
    if (text.size() > kMaxFileSize) {
        result.truncated = true;
        text.truncate(kMaxFileSize);
    }

    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype end = text.indexOf('\n', from);
        // No line end: torn by a crash, or cut off by the size bound.
        if (end < 0) {
            ++result.skipped;
            break;
        }
        const QByteArrayView line(text.constData() + from, end - from);
        from = end + 1;
        if (line.isEmpty())
            continue; // the end a torn line was given
        if (std::optional<TJournalEntry> e = ParseJournalLine(line))
            result.entries.push_back(std::move(*e));
        else
            ++result.skipped;
    }
    return result;
}

TBoardJournal::TBoardJournal() = default;

TBoardJournal::~TBoardJournal()
{
    Close();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

bool TBoardJournal::Fail(const QString& what, int error)
{
    m_error = QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(strerror(error)));
    return false;
}

bool TBoardJournal::Open(const QString& path)
{
    Close();
    m_error.clear();
    const QByteArray name = QFile::encodeName(path);
    constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
    struct stat st { };
    for (int attempt = 0;; ++attempt) {
        bool created = false;
        fd = ::open(name.constData(), flags);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(name.constData(), flags | O_CREAT | O_EXCL, kJournalMode);
            created = fd >= 0;
        }
        if (fd < 0)
            return Fail(path, errno);
        if (::fstat(fd, &st) != 0 || !IsJournalFile(st)) {
            ::close(fd);
            m_error = QStringLiteral("%1 is not a regular file of its own").arg(path);
            return false;
        }
        // The umask would keep the group out.
        if (created)
            ::fchmod(fd, kJournalMode);
        // Shared with other running copies; a rewrite needs it alone. One
        // that is being rewritten right now is ready a moment later.
        const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
        struct stat now { };
        const bool replaced
            = ::lstat(name.constData(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev;
        if ((locked && !replaced) || attempt == kLockAttempts)
            break; // a lock held for ever by someone else does not stop the board
        ::close(fd);
        ::usleep(kLockWaitUs);
    }
    m_size = st.st_size;
    if (m_size > 0) {
        char last = '\n';
        const int reader = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (reader >= 0) {
            if (::pread(reader, &last, 1, m_size - 1) != 1)
                last = '\n';
            ::close(reader);
        }
        if (last != '\n' && ::write(fd, "\n", 1) == 1)
            ++m_size;
    }
    m_path = path;
    SwapDescriptor(fd);
    return true;
}

void TBoardJournal::Close()
{
    if (m_fd < 0)
        return;
    SwapDescriptor(-1);
    m_path.clear();
    m_size = 0;
}

void TBoardJournal::SwapDescriptor(int fd)
{
    int old;
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return !m_syncing; });
        old = m_fd;
        m_fd = fd;
        m_syncFd = fd;
        if (fd >= 0 && !m_thread.joinable())
            m_thread = std::thread(&TBoardJournal::SyncLoop, this);
    }
    if (old >= 0) {
        // What the old file still owes the disk, before it goes.
        ::fdatasync(old);
        ::close(old);
    }
}

bool TBoardJournal::Append(const QByteArray& line)
{
    if (m_fd < 0) {
        m_error = QStringLiteral("no journal open");
        return false;
    }
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // A part would join the next line: cut it off again, or at
            // least end it, so that only this line is lost.
            if (done > 0 && ::ftruncate(m_fd, m_size) != 0 && ::write(m_fd, "\n", 1) == 1)
                m_size += done + 1;
            return Fail(m_path, error);
        }
        done += n;
    }
    m_size += done;
    RequestSync();
    return true;
}

bool TBoardJournal::Rewrite(const QString& path, const QByteArray& content)
{
    // Only a journal that no other running copy appends to is replaced: its
    // lines would go to the old file, gone once renamed over. The lock is
    // held until the new file has the name.
    const bool own = m_fd >= 0 && m_path == path;
    int guard = -1;
    if (!own) {
        guard = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st { };
        if (guard >= 0 && (::fstat(guard, &st) != 0 || !IsJournalFile(st))) {
            ::close(guard); // a link, a FIFO: nobody's journal
            guard = -1;
        }
    }
    const int lockFd = own ? m_fd : guard;
    const auto release = [&] {
        if (own)
            ::flock(m_fd, LOCK_SH | LOCK_NB); // back to sharing
        if (guard >= 0)
            ::close(guard);
    };
    if (lockFd >= 0 && ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        release();
        m_error = QStringLiteral("%1 is in use by another running copy").arg(path);
        return false;
    }
    const QString fresh = path + QStringLiteral(".new");
    const QByteArray freshName = QFile::encodeName(fresh);
    // A leftover of a rewrite that was cut short, or something planted:
    // unlink takes the name itself, never what a link points to.
    ::unlink(freshName.constData());
    const int fd = ::open(freshName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kJournalMode);
    if (fd < 0) {
        const int error = errno;
        release();
        return Fail(fresh, error);
    }
    ::fchmod(fd, kJournalMode);
    struct stat old { };
    if (::lstat(QFile::encodeName(path).constData(), &old) == 0 && S_ISREG(old.st_mode))
        (void)::fchown(fd, uid_t(-1), old.st_gid); // allowed when we are in that group; else the folder's
    qsizetype done = 0;
    int error = 0;
    while (done < content.size() && !error) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : ENOSPC;
        else
            done += n;
    }
    if (!error && ::fdatasync(fd) != 0)
        error = errno;
    if (!error && ::rename(freshName.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error) {
        ::close(fd);
        ::unlink(freshName.constData());
        release();
        return Fail(path, error);
    }
    // The new name must survive a power cut as well.
    const int dir
        = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    ::fcntl(fd, F_SETFL, O_APPEND | O_NONBLOCK);
    ::flock(fd, LOCK_SH | LOCK_NB);
    if (guard >= 0)
        ::close(guard);
    m_path = path;
    m_size = content.size();
    m_error.clear();
    SwapDescriptor(fd); // the old file and its lock go
    return true;
}

void TBoardJournal::RequestSync()
{
    // Already asked for: the coming sync takes this line too.
    if (m_dirty.exchange(true))
        return;
    {
        // Taken once, so that the thread is either before its check or
        // waiting when it is woken.
        std::lock_guard lock(m_mutex);
    }
    m_wake.notify_one();
}

void TBoardJournal::SyncLoop()
{
    std::unique_lock lock(m_mutex);
    auto last = std::chrono::steady_clock::now() - std::chrono::milliseconds(kSyncIntervalMs);
    for (;;) {
        m_wake.wait(lock, [this] { return m_dirty || m_stop; });
        if (!m_dirty)
            return;
        // A stop does not wait for the interval: the lines go to the disk now.
        m_wake.wait_until(lock, last + std::chrono::milliseconds(kSyncIntervalMs), [this] { return m_stop; });
        m_dirty = false;
        const int fd = m_syncFd;
        m_syncing = true;
        lock.unlock();
        if (fd >= 0)
            ::fdatasync(fd);
        last = std::chrono::steady_clock::now();
        lock.lock();
        m_syncing = false;
        m_idle.notify_all();
    }
}
