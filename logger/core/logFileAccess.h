#pragma once
// Opening, appending to and deleting the daily log files in a folder that
// every operator of the machine may write (root:twinlane 3775).
//
// Another operator can plant a symbolic link, a hard link, a pipe or a
// folder under the name of today's file. None of them is followed or
// written: the last path component is opened with O_NOFOLLOW, only a
// regular file with one name is taken. An existing file is opened without
// O_CREAT (fs.protected_regular refuses O_CREAT on another's file in a
// sticky folder); a missing one is made with O_CREAT|O_EXCL, group-writable,
// so that the next operator's program appends to the same file.
//
// Failure is a result (false, -1); the reason is read after the call with
// LogFileLastReason() and LogFileReasonText(), as errno is.
#include <QString>

enum class TLogFileReason {
    None,
    Link, // a symbolic link stands under the name
    NotRegular, // a folder, pipe, device or socket
    OtherNames, // a regular file with more than one name (a hard link)
    TooLarge, // more than kMaxLogFileSize bytes, not read
    OpenFailed, // the system refused (rights, missing folder): see LogFileLastErrno()
    WriteFailed, // the line did not reach the file whole
    DeleteFailed,
};

// Mode of a new day's file: the group shares it (umask aside).
inline constexpr unsigned kLogFileMode = 0664;

// The most of a log that is read: some three million alarms, far more than
// a day brings. Any operator may plant a larger file (a sparse one costs
// nothing), and loading it would take all memory.
inline constexpr qint64 kMaxLogFileSize = qint64(256) << 20;

TLogFileReason LogFileLastReason();
// errno of the call that failed, 0 when the reason is our own.
int LogFileLastErrno();
// "symbolic link, not written" and the like; for the status line and boxes.
QString LogFileReasonText(TLogFileReason reason, int error);
QString LogFileLastReasonText();

// A file descriptor to read the log at path, or -1. A missing file gives -1
// with OpenFailed and ENOENT; one larger than kMaxLogFileSize TooLarge.
int OpenLogForReading(const QString& path);
// Up to n bytes of the log open at fd into to, for a reader that takes the
// file piece by piece; read: the bytes read so far, kept by the caller.
// Returns how many (0 at the end), or -1 with the reason set: a read error,
// or more than kMaxLogFileSize bytes in all (the file grew since it was
// opened).
qsizetype ReadLogPiece(int fd, char* to, qsizetype n, qint64& read);

// Removes the log at path without following a link. True when it is gone or
// was not there.
bool DeleteLogFile(const QString& path);

// Why alarms must not be written into folder, which the settings file at
// settingsFile names; empty when they may. When other users may change that
// file (the group of an installed machine), they choose where this user's
// program writes: only a folder they could write themselves is used (for a
// missing one, the folder it would be made in), so that no operator makes
// another's Alarmkeeper create files in that operator's own folders.
QString SharedLogFolderRefusal(const QString& folder, const QString& settingsFile);
