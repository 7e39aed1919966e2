#pragma once
// The board of links that are down now: the conditions, their journal in the
// log folder and their table model. Every change is journaled before it is
// shown or announced, so what the board showed survives a restart, a kill or
// a power cut, and the next operator of the machine finds the same board.
//
// The journal follows the log folder: when the folder changes, the board is
// written into the new folder (joined with a board found there) and kept
// there from then on.
#include "logger/core/boardJournal.h"
#include "logger/core/conditionBoardModel.h"
#include "logger/core/conditionTable.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <functional>
#include <memory>

class TConditionBoard : public QObject {
    Q_OBJECT
public:
    using TClock = std::function<QDateTime()>;
    using TFolder = std::function<QString()>;

    // The journal is rewritten whole once it has grown this much beyond
    // twice what the board itself takes. Another copy of the program
    // running at the same time (another operator's session) appends to the
    // same journal; neither rewrites it while the other has it open, and
    // each sees the other's changes at its next start.
    static constexpr qint64 kCompactBytes = 4 * 1024 * 1024;
    // A change of the log folder is noticed this late at most.
    static constexpr int kFollowMs = 1000;

    // folder: the log folder as it stands (asked before a write, once a
    // second at most);
    // clock: now (default: the system's).
    explicit TConditionBoard(TFolder folder, TClock clock = {}, QObject* parent = nullptr);
    ~TConditionBoard() override;

    // Reads the journal of the folder as it stands and writes there from
    // now on.
    void Open();

    // An accepted alarm: Off-Line opens or repeats, On-Line clears.
    TConditionEvent Alarm(const TEventRecord& record);
    // Acknowledges those of keys that wait for it, as UserName(); returns
    // how many.
    int Acknowledge(const QList<TConditionKey>& keys);

    // Now, for reception and acknowledgement times and durations.
    void SetClock(TClock clock) { m_clock = std::move(clock); }

    const QString& UserName() const { return m_user; }
    void SetUserName(const QString& user) { m_user = user; }

    TConditionBoardModel* Model() const { return m_model; }
    const TConditionTable& Table() const { return m_table; }
    int UnacknowledgedCount() const { return m_table.UnacknowledgedCount(); }
    QString JournalPath() const;

    // Lines of the journal that could not be read at the last Open.
    int SkippedLines() const { return m_skipped; }
    // New conditions not shown because the board was full.
    int Refused() const { return m_refused; }
    // What went wrong with the journal or the board, for the status line;
    // empty when all is well.
    QString StatusText() const;

    // Goes to the log folder as it stands now, if it changed (done by
    // itself before writing, once a second at most).
    void FollowFolder();

    // Off: alarms pass the board by (for measuring what it costs).
    void SetTracking(bool on) { m_tracking = on; }

signals:
    // Opened, repeated, cleared or acknowledged; condition as it stands
    // (or last stood, when it left the board).
    void Changed(TConditionEvent event, const TCondition& condition);
    void UnacknowledgedChanged(int count);
    void StatusChanged();

private:
    void Record(const TConditionChange& change);
    void Load(const QString& folder, bool join);
    QByteArray Snapshot() const;
    bool Compact();
    // holdsBoard: the journal has the board already (it was just read).
    void OpenJournal(bool holdsBoard);
    void Follow();
    void SetWriteError(const QString& error);

    TFolder m_folder;
    TClock m_clock;
    QString m_user;
    TConditionTable m_table;
    TConditionBoardModel* m_model;
    std::unique_ptr<TBoardJournal> m_journal;
    QString m_openFolder; // the folder the journal is in
    QElapsedTimer m_followed; // since the folder was last asked for
    bool m_mayReplace = false; // its journal was read (or was no file of ours)
    qint64 m_compactAt = kCompactBytes; // journal size at which it is rewritten
    int m_skipped = 0;
    bool m_truncated = false;
    QString m_readError;
    QString m_writeError;
    int m_refused = 0;
    bool m_tracking = true;
};

// The user name of this process's user, from the user database (not from
// the environment, which anyone starting the program can set).
QString CurrentUserName();
