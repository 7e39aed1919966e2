#pragma once
// The board's journal: one line per change of a condition, appended and
// handed to the kernel at once (a kill loses nothing), synced to the disk by
// a thread of its own within kSyncIntervalMs (a power cut loses at most that
// much), read back at start. Format in the README ("The board's journal").
//
// The journal lies in the shared log folder, where every operator of the
// machine may write: reading it trusts nothing. Lines and the file are
// bounded, symbolic links are not followed, anything but a regular file is
// refused without blocking, and a line that does not read back exactly
// (torn by a power cut, edited, junk) is skipped and counted.
#include "logger/core/journalLine.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

inline constexpr const char* kBoardJournalName = "akBoard.journal";

class TBoardJournal {
public:
    // Syncs are at least this far apart: in a storm one sync takes many
    // lines, instead of a sync per line keeping a core and the disk busy.
    static constexpr int kSyncIntervalMs = 10;
    static constexpr qint64 kMaxFileSize = 32 * 1024 * 1024;

    struct TReadResult {
        std::vector<TJournalEntry> entries;
        int skipped = 0; // lines that could not be read
        bool truncated = false; // larger than kMaxFileSize: the rest not read
        QString error; // the file exists but was not read (then entries is empty)
        // Not read because it is no regular file (a link, a FIFO): nothing
        // of ours that a new journal in its place would lose.
        bool foreign = false;
    };
    // A missing file reads as empty, without an error.
    static TReadResult Read(const QString& path);

    TBoardJournal();
    ~TBoardJournal();
    TBoardJournal(const TBoardJournal&) = delete;
    TBoardJournal& operator=(const TBoardJournal&) = delete;

    // Opens path for appending; a new file is made readable and writable for
    // the group, so that the next operator of the machine can carry on. A
    // last line without its end (a torn write) is ended first, so that the
    // next line does not join it. Held with a shared lock (flock): other
    // running copies may append as well, none may rewrite it meanwhile.
    bool Open(const QString& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    const QString& Path() const { return m_path; }

    // Writes the whole line or nothing (a part is cut off again).
    bool Append(const QByteArray& line);

    // Puts content in place of the journal at path (a new file beside it,
    // synced, renamed over it; a symbolic link there is replaced, not
    // followed) and appends to the new file from then on. The new file keeps
    // the old one's group where the folder allows it. Refused while another
    // running copy has the journal open (its appends would be lost); the
    // journal stays as it was, open or not.
    bool Rewrite(const QString& path, const QByteArray& content);

    // Bytes in the file as far as this journal knows.
    qint64 Size() const { return m_size; }
    // Why the last Open, Append or Rewrite failed.
    const QString& ErrorText() const { return m_error; }

private:
    void SyncLoop();
    void RequestSync();
    void SwapDescriptor(int fd);
    bool Fail(const QString& what, int error);

    int m_fd = -1;
    QString m_path;
    qint64 m_size = 0;
    QString m_error;

    // The sync thread: fdatasync after appends, many appends coalesced into
    // one sync. The descriptor is swapped only while no sync runs.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::atomic<bool> m_dirty = false; // set without the lock; the thread is woken when it was not
    bool m_syncing = false;
    bool m_stop = false;
    int m_syncFd = -1;
    std::thread m_thread;
};
