#include "logger/core/boardJournal.h"

#include "logger/core/alarmMessage.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView kTag = "AKB1";
constexpr int kFieldCount = 16;
constexpr char kSeparator = '\t';
// Longest texts a line may carry (before percent-encoding).
constexpr qsizetype kMaxTimeText = 32;
constexpr qsizetype kMaxUserName = 64;
// Year 9999: a reception time beyond it is junk.
constexpr qint64 kMaxMsecs = 253402300799999;
constexpr mode_t kJournalMode = 0664;
constexpr size_t kReadChunk = 64 * 1024;
// Another copy's rewrite holds the journal for a moment: wait that long at
// most.
constexpr int kLockAttempts = 50;
constexpr useconds_t kLockWaitUs = 10000;

// Kept as they are: printable, not the separator, not '%' (readable in an
// editor, never splitting a line); everything else is %XX.
bool KeptAsIs(uint8_t c)
{
    return c > 32 && c < 127 && c != '%';
}

const std::array<QByteArrayView, 5> kEventNames = { "state", "open", "repeat", "clear", "ack" };
const std::array<QByteArrayView, 4> kStateNames = { "active", "acked", "cleared", "closed" };

// Appends to a buffer sized beforehand. Written once per change, in a
// storm thousands a second: by hand rather than through
// QByteArray::toPercentEncoding and its allocations.
struct TLineWriter {
    char* p;

    void Add(QByteArrayView bytes)
    {
        std::memcpy(p, bytes.data(), size_t(bytes.size()));
        p += bytes.size();
    }
    void Separator() { *p++ = kSeparator; }
    void Text(QByteArrayView bytes)
    {
        static const char kHex[] = "0123456789ABCDEF";
        for (const char ch : bytes) {
            const auto c = uint8_t(ch);
            if (KeptAsIs(c)) {
                *p++ = ch;
            } else {
                *p++ = '%';
                *p++ = kHex[c >> 4];
                *p++ = kHex[c & 15];
            }
        }
    }
    void Number(qint64 value) { p = std::to_chars(p, p + 20, value).ptr; }
};

void AddText(QByteArray& line, QByteArrayView bytes)
{
    const qsizetype at = line.size();
    line.resize(at + 3 * bytes.size());
    TLineWriter w { line.data() + at };
    w.Text(bytes);
    line.truncate(w.p - line.constData());
}

QByteArrayView StateName(const TCondition& c)
{
    return c.Closed() ? kStateNames[3] : kStateNames[size_t(c.State())];
}

// CRC-32 of IEEE 802.3 (zlib's crc32): it finds a torn or edited line, and
// with a table it costs little per line (Qt's CRC-16 took a fifth of the
// board's time in a storm).
constexpr std::array<quint32, 256> kCrcTable = [] {
    std::array<quint32, 256> table {};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();

quint32 Crc32(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes)
        crc = kCrcTable[(crc ^ uint8_t(c)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

constexpr int kCheckLength = 8;

// Into out, kCheckLength lowercase hex digits.
void WriteCheck(QByteArrayView body, char* out)
{
    static const char kHex[] = "0123456789abcdef";
    const quint32 sum = Crc32(body);
    for (int i = 0; i < kCheckLength; ++i)
        out[i] = kHex[(sum >> (4 * (kCheckLength - 1 - i))) & 15];
}

QByteArray CheckText(QByteArrayView body)
{
    QByteArray text(kCheckLength, Qt::Uninitialized);
    WriteCheck(body, text.data());
    return text;
}

bool ReadNumber(QByteArrayView field, qint64 max, qint64* out)
{
    // Decimal as written: no sign, no leading zero.
    if (field.isEmpty() || field.size() > 19 || (field.size() > 1 && field[0] == '0'))
        return false;
    for (char c : field)
        if (c < '0' || c > '9')
            return false;
    bool ok = false;
    const qint64 v = field.toLongLong(&ok);
    if (!ok || v > max)
        return false;
    *out = v;
    return true;
}

bool ReadText(QByteArrayView field, qsizetype max, QByteArray* out)
{
    // Encoded, a byte takes three characters at most.
    if (field.size() > 3 * max)
        return false;
    *out = QByteArray::fromPercentEncoding(field.toByteArray());
    if (out->size() > max)
        return false;
    // Only what AddText writes: one spelling per text.
    QByteArray again;
    AddText(again, *out);
    return again == field;
}

// Four decimal numbers 0..255 with points and no leading zeros, as the
// decoder writes them.
bool IsAddress(QByteArrayView text)
{
    int parts = 0;
    qsizetype i = 0;
    while (i <= text.size()) {
        qsizetype j = i;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        const qsizetype digits = j - i;
        if (digits < 1 || digits > 3 || (digits > 1 && text[i] == '0') || text.sliced(i, digits).toInt() > 255)
            return false;
        ++parts;
        if (j == text.size())
            break;
        if (text[j] != '.' || parts == 4)
            return false;
        i = j + 1;
    }
    return parts == 4;
}

} // namespace

QByteArray FormatJournalLine(TConditionEvent event, const TCondition& c)
{
    const QByteArray user = c.acknowledgedBy.toUtf8().left(kMaxUserName);
    constexpr qsizetype kFixed = 170; // tag, names, addresses, numbers, separators, check
    QByteArray line(kFixed + c.sourceIp.size() + c.destinationIp.size()
            + 3
                * (c.sourceName.size() + c.sinceAlarm.size() + c.lastAlarm.size() + c.clearedAlarm.size()
                    + user.size()),
        Qt::Uninitialized);
    TLineWriter w { line.data() };
    w.Add(kTag);
    w.Separator();
    w.Add(kEventNames[size_t(event)]);
    w.Separator();
    w.Add(StateName(c));
    w.Separator();
    w.Add(c.sourceIp);
    w.Separator();
    w.Add(c.destinationIp);
    w.Separator();
    w.Text(c.sourceName);
    w.Separator();
    w.Text(c.sinceAlarm);
    w.Separator();
    w.Number(c.sinceReceived);
    w.Separator();
    w.Number(c.repeats);
    w.Separator();
    w.Text(c.lastAlarm);
    w.Separator();
    w.Number(c.lastReceived);
    w.Separator();
    w.Text(c.clearedAlarm);
    w.Separator();
    w.Number(c.clearedReceived);
    w.Separator();
    w.Text(user);
    w.Separator();
    w.Number(c.acknowledgedAt);
    w.Separator();
    WriteCheck(QByteArrayView(line.constData(), w.p - line.constData()), w.p);
    w.p += kCheckLength;
    *w.p++ = '\n';
    line.truncate(w.p - line.constData());
    return line;
}

std::optional<TJournalEntry> ParseJournalLine(QByteArrayView line)
{
    if (line.size() > TBoardJournal::kMaxLineLength || line.size() < 5)
        return std::nullopt;
    const qsizetype lastTab = line.lastIndexOf(kSeparator);
    if (lastTab < 0 || line.sliced(lastTab + 1) != CheckText(line.first(lastTab + 1)))
        return std::nullopt;
    std::array<QByteArrayView, kFieldCount> f;
    qsizetype from = 0;
    for (int i = 0; i < kFieldCount; ++i) {
        const qsizetype tab = line.indexOf(kSeparator, from);
        if ((tab < 0) != (i == kFieldCount - 1))
            return std::nullopt;
        f[size_t(i)] = line.sliced(from, (tab < 0 ? line.size() : tab) - from);
        from = tab + 1;
    }
    if (f[0] != kTag)
        return std::nullopt;

    TJournalEntry e;
    const auto event = std::find(kEventNames.begin(), kEventNames.end(), f[1]);
    const auto state = std::find(kStateNames.begin(), kStateNames.end(), f[2]);
    if (event == kEventNames.end() || state == kStateNames.end())
        return std::nullopt;
    e.event = TConditionEvent(event - kEventNames.begin());
    const size_t s = size_t(state - kStateNames.begin());
    TCondition& c = e.condition;
    c.active = s <= 1;
    c.acknowledged = s == 1 || s == 3;
    if (!IsAddress(f[3]) || !IsAddress(f[4]))
        return std::nullopt;
    c.sourceIp = f[3].toByteArray();
    c.destinationIp = f[4].toByteArray();
    qint64 repeats = 0;
    QByteArray user;
    if (!ReadText(f[5], kSourceNameSize, &c.sourceName) || !ReadText(f[6], kMaxTimeText, &c.sinceAlarm)
        || !ReadNumber(f[7], kMaxMsecs, &c.sinceReceived) || !ReadNumber(f[8], INT_MAX, &repeats)
        || !ReadText(f[9], kMaxTimeText, &c.lastAlarm) || !ReadNumber(f[10], kMaxMsecs, &c.lastReceived)
        || !ReadText(f[11], kMaxTimeText, &c.clearedAlarm) || !ReadNumber(f[12], kMaxMsecs, &c.clearedReceived)
        || !ReadText(f[13], kMaxUserName, &user) || !user.isValidUtf8()
        || !ReadNumber(f[14], kMaxMsecs, &c.acknowledgedAt))
        return std::nullopt;
    c.repeats = int(repeats);
    c.acknowledgedBy = QString::fromUtf8(user);
    return e;
}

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
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.error = QStringLiteral("%1 is not a regular file").arg(path);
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
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            m_error = QStringLiteral("%1 is not a regular file").arg(path);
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
        if (guard >= 0 && (::fstat(guard, &st) != 0 || !S_ISREG(st.st_mode))) {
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
