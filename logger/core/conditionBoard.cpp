#include "logger/core/conditionBoard.h"

#include <QSet>
#include <pwd.h>
#include <unistd.h>
#include <vector>

QString CurrentUserName()
{
    const uid_t uid = ::geteuid();
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

TConditionBoard::TConditionBoard(TFolder folder, TClock clock, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_clock(std::move(clock))
    , m_user(CurrentUserName())
    , m_model(new TConditionBoardModel(
          &m_table, [this] { return m_clock(); }, this))
    , m_journal(std::make_unique<TBoardJournal>())
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTimeUtc(); }; // no time zone to look up per alarm
}

TConditionBoard::~TConditionBoard()
{
    // The model reads the table, which goes before the QObject children do.
    delete m_model;
}

QString TConditionBoard::JournalPath() const
{
    return m_openFolder + QLatin1Char('/') + QLatin1String(kBoardJournalName);
}

void TConditionBoard::Open()
{
    Load(m_folder(), false);
}

void TConditionBoard::Load(const QString& folder, bool join)
{
    m_followed.start();
    const int unacknowledged = m_table.UnacknowledgedCount();
    m_openFolder = folder;
    const QString path = JournalPath();
    const TBoardJournal::TReadResult read = TBoardJournal::Read(path);
    // Joining a board found in a new folder: what this board shows wins.
    QSet<TConditionKey> ours;
    if (join) {
        for (const TCondition& c : m_table.All())
            ours.insert(c.Key());
    } else {
        m_table.Clear();
    }
    int full = 0;
    for (const TJournalEntry& e : read.entries) {
        if (!ours.contains(e.condition.Key()) && !m_table.Put(e.condition))
            ++full;
    }
    m_skipped = read.skipped + full;
    m_truncated = read.truncated;
    m_readError = read.error;
    m_writeError.clear();
    m_model->Reset();

    // A journal that could not be read is not replaced, only added to; a
    // link or a FIFO in its place is nothing to keep.
    m_journal->Close();
    m_mayReplace = read.error.isEmpty() || read.foreign;
    OpenJournal(!join);
    emit StatusChanged();
    if (m_table.UnacknowledgedCount() != unacknowledged)
        emit UnacknowledgedChanged(m_table.UnacknowledgedCount());
}

QByteArray TConditionBoard::Snapshot() const
{
    QByteArray content;
    for (const TCondition& c : m_table.All())
        content += FormatJournalLine(TConditionEvent::None, c);
    return content;
}

bool TConditionBoard::Compact()
{
    const QByteArray content = Snapshot();
    if (!m_journal->Rewrite(JournalPath(), content))
        return false;
    m_compactAt = kCompactBytes + 2 * content.size();
    return true;
}

void TConditionBoard::OpenJournal(bool holdsBoard)
{
    // As one line per condition: small, and without the lines that could
    // not be read. While another running copy holds it, appended to.
    if (m_mayReplace && Compact()) {
        SetWriteError({});
        return;
    }
    if (!m_journal->Open(JournalPath())) {
        SetWriteError(m_journal->ErrorText());
        return;
    }
    SetWriteError({});
    if (!holdsBoard && !m_journal->Append(Snapshot()))
        SetWriteError(m_journal->ErrorText());
    m_compactAt = m_journal->Size() + kCompactBytes;
}

void TConditionBoard::Follow()
{
    // Asked once a second at most, not per alarm in a storm; what changed
    // meanwhile goes along with the board.
    if (!m_followed.isValid() || m_followed.elapsed() >= kFollowMs)
        FollowFolder();
}

void TConditionBoard::FollowFolder()
{
    m_followed.start();
    const QString folder = m_folder();
    if (folder != m_openFolder)
        Load(folder, true);
}

void TConditionBoard::SetWriteError(const QString& error)
{
    if (error == m_writeError)
        return;
    m_writeError = error;
    emit StatusChanged();
}

void TConditionBoard::Record(const TConditionChange& change)
{
    if (change.event == TConditionEvent::None)
        return;
    // A folder that was missing may be there now: then it gets the whole
    // board, not only what changed since.
    if (!m_journal->IsOpen())
        OpenJournal(false);
    if (m_journal->IsOpen()) {
        if (m_journal->Append(FormatJournalLine(change.event, change.after)))
            SetWriteError({});
        else
            SetWriteError(m_journal->ErrorText());
        // Refused while another copy holds it: tried again a while later.
        if (m_journal->Size() > m_compactAt && !Compact())
            m_compactAt = m_journal->Size() + kCompactBytes / 4;
    }
    m_model->Apply(change);
    emit Changed(change.event, change.after);
}

TConditionEvent TConditionBoard::Alarm(const TEventRecord& record)
{
    if (!m_tracking)
        return TConditionEvent::None;
    Follow();
    const int unacknowledged = m_table.UnacknowledgedCount();
    const TConditionChange change = m_table.Alarm(record, m_clock().toMSecsSinceEpoch());
    if (change.refused) {
        ++m_refused;
        emit StatusChanged();
        return TConditionEvent::None;
    }
    Record(change);
    if (m_table.UnacknowledgedCount() != unacknowledged)
        emit UnacknowledgedChanged(m_table.UnacknowledgedCount());
    return change.event;
}

int TConditionBoard::Acknowledge(const QList<TConditionKey>& keys)
{
    Follow();
    const qint64 at = m_clock().toMSecsSinceEpoch();
    int done = 0;
    for (const TConditionKey key : keys) {
        const TConditionChange change = m_table.Acknowledge(key, m_user, at);
        if (change.event == TConditionEvent::None)
            continue;
        Record(change);
        ++done;
    }
    if (done > 0)
        emit UnacknowledgedChanged(m_table.UnacknowledgedCount());
    return done;
}

QString TConditionBoard::StatusText() const
{
    QStringList parts;
    if (!m_readError.isEmpty())
        parts << QStringLiteral("Board journal not read: %1").arg(m_readError);
    if (m_skipped > 0)
        parts << QStringLiteral("Board journal: %1 unreadable line(s) skipped").arg(m_skipped);
    if (m_truncated)
        parts << QStringLiteral("Board journal larger than %1 MiB: the rest not read")
                     .arg(TBoardJournal::kMaxFileSize / (1024 * 1024));
    if (!m_writeError.isEmpty())
        parts << QStringLiteral("Board journal not written: %1").arg(m_writeError);
    if (m_refused > 0)
        parts << QStringLiteral("Board full: %1 new condition(s) not shown").arg(m_refused);
    return parts.join(QStringLiteral("; "));
}
