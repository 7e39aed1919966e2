#include "logger/core/logFileAccess.h"

#include "logger/core/logFormat.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local TLogFileReason t_reason = TLogFileReason::None;
thread_local int t_errno = 0;

bool Fail(TLogFileReason reason, int error = 0)
{
    t_reason = reason;
    t_errno = error;
    return false;
}

void Succeed()
{
    t_reason = TLogFileReason::None;
    t_errno = 0;
}

// Why open() with O_NOFOLLOW failed: ELOOP is the planted link.
TLogFileReason OpenReason(int error)
{
    return error == ELOOP                   ? TLogFileReason::Link
        : error == EISDIR || error == ENXIO ? TLogFileReason::NotRegular
                                            : TLogFileReason::OpenFailed;
}

// Keeps fd only when it is a regular file with this one name.
bool CheckRegular(int fd)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        return Fail(TLogFileReason::OpenFailed, errno);
    if (!S_ISREG(st.st_mode))
        return Fail(TLogFileReason::NotRegular);
    if (st.st_nlink != 1)
        return Fail(TLogFileReason::OtherNames);
    return true;
}

// Opens the day's file for appending, creating it when missing; -1 with the
// reason set otherwise. O_NONBLOCK: a pipe planted under the name must not
// hang the window in open().
int OpenForAppend(const QByteArray& path)
{
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    // Two programs may create the file at once: the loser opens the winner's.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.constData(), kFlags);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path.constData(), kFlags | O_CREAT | O_EXCL, kLogFileMode);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd >= 0)
                ::fchmod(fd, kLogFileMode); // the umask would take the group's write
        }
        if (fd < 0) {
            Fail(OpenReason(errno), errno);
            return -1;
        }
        if (!CheckRegular(fd)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    Fail(TLogFileReason::OpenFailed, EEXIST);
    return -1;
}

} // namespace

TLogFileReason LogFileLastReason()
{
    return t_reason;
}

int LogFileLastErrno()
{
    return t_errno;
}

QString LogFileReasonText(TLogFileReason reason, int error)
{
    switch (reason) {
    case TLogFileReason::None:
        return {};
    case TLogFileReason::Link:
        return QStringLiteral("a symbolic link stands in its place");
    case TLogFileReason::NotRegular:
        return QStringLiteral("it is not a regular file");
    case TLogFileReason::OtherNames:
        return QStringLiteral("the file has other names (hard links)");
    case TLogFileReason::TooLarge:
        return QStringLiteral("it is larger than %1 MiB, which no day's log reaches").arg(kMaxLogFileSize >> 20);
    case TLogFileReason::OpenFailed:
    case TLogFileReason::WriteFailed:
    case TLogFileReason::DeleteFailed:
        break;
    }
    return error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("the line was not written whole");
}

QString LogFileLastReasonText()
{
    return LogFileReasonText(t_reason, t_errno);
}

bool AppendLogLine(const QString& path, const std::array<QByteArray, kEventColumnCount>& fields)
{
    const int fd = OpenForAppend(QFile::encodeName(path));
    if (fd < 0)
        return false;
    const QByteArray line = CommaText(fields) + "\r\n";
    // One write: O_APPEND puts it whole at the end, also with another
    // operator's program appending to the same file.
    const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    const int error = errno;
    if (written == line.size()) {
        ::close(fd);
        Succeed();
        return true;
    }
    if (written > 0) {
        // Part of the line reached the disk: cut it off again, or the next
        // line would be glued onto it and never load. Only while it is still
        // the end of the file, so another program's line is never cut.
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        struct stat st { };
        if (end >= written && ::fstat(fd, &st) == 0 && st.st_size == end)
            (void)::ftruncate(fd, end - written);
    }
    ::close(fd);
    return Fail(TLogFileReason::WriteFailed, written < 0 ? error : 0);
}

int OpenLogForReading(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        Fail(OpenReason(errno), errno);
        return -1;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Fail(TLogFileReason::NotRegular);
        return -1;
    }
    if (st.st_size > kMaxLogFileSize) {
        ::close(fd);
        Fail(TLogFileReason::TooLarge);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Succeed();
    return fd;
}

qsizetype ReadLogPiece(int fd, char* to, qsizetype n, qint64& read)
{
    for (;;) {
        const ssize_t got = ::read(fd, to, size_t(n));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            Fail(TLogFileReason::OpenFailed, errno);
            return -1;
        }
        read += got;
        if (read > kMaxLogFileSize) {
            Fail(TLogFileReason::TooLarge);
            return -1;
        }
        Succeed();
        return qsizetype(got);
    }
}

bool DeleteLogFile(const QString& path)
{
    // unlink() removes a link itself, never what it points to.
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT) {
        Succeed();
        return true;
    }
    return Fail(TLogFileReason::DeleteFailed, errno);
}

QString SharedLogFolderRefusal(const QString& folder, const QString& settingsFile)
{
    struct stat file { };
    if (::stat(QFile::encodeName(settingsFile).constData(), &file) != 0)
        return {};
    const uid_t me = ::geteuid();
    const bool otherOwner = file.st_uid != me && file.st_uid != 0;
    if (!(file.st_mode & (S_IWGRP | S_IWOTH)) && !otherOwner)
        return {};
    struct stat dir { };
    QString at = folder;
    if (::stat(QFile::encodeName(at).constData(), &dir) != 0) {
        at = QFileInfo(folder).absolutePath();
        if (::stat(QFile::encodeName(at).constData(), &dir) != 0)
            return {}; // nothing is made or written there anyway
    }
    // Each who may change the file may write the folder too.
    const bool everyone = dir.st_mode & S_IWOTH;
    const bool group = !(file.st_mode & S_IWGRP) || ((dir.st_mode & S_IWGRP) && dir.st_gid == file.st_gid);
    const bool owner = !otherOwner || (dir.st_uid == file.st_uid && (dir.st_mode & S_IWUSR));
    if (everyone || (!(file.st_mode & S_IWOTH) && group && owner))
        return {};
    return QStringLiteral("the settings file %1 names this folder, other users may change that file, and they "
                          "may not write to %2 themselves (a shared log folder is writable for the group of "
                          "the settings file)")
        .arg(settingsFile, at);
}
