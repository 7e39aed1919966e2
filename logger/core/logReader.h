#pragma once
// Reads a day's log into an event store in one pass: the bytes go straight
// into the store's pool, piece by piece as they are read, and each line is
// split into its fields in place as soon as it is whole: the texts the rows
// show are moved down over what they no longer need (field 0, quotes,
// commas, line ends, the destination of codes 0 and 1), and the next piece
// is read right after them. So the pool ends up smaller than the file. The rules are those of SplitLines and
// SplitCommaText: a line ends at CR LF, a lone CR or a lone LF, a zero byte ends the text, and a line of six fields
// fills its row while any other line leaves it empty.
#include "logger/core/eventStore.h"
#include "logger/core/eventTypes.h"

#include <QByteArray>
#include <array>
#include <cstdint>
#include <string_view>

class TLogReader {
public:
    // Appends rows to store, whose pool must be empty; expected: the bytes
    // to come, if known.
    explicit TLogReader(TEventStore& store, qsizetype expected = 0);

    // Room for up to n more bytes; tell Took how many were put there.
    char* Room(qsizetype n);
    // Splits the lines that are whole now.
    void Took(qsizetype n);
    // End of input: a last line without its end counts too.
    void Finish();

    // A zero byte ended the text; nothing more is read.
    bool Ended() const { return m_ended; }
    // Lines read, and those of them that filled their row.
    qint64 Lines() const { return m_lines; }
    qint64 Count() const { return m_count; }

private:
    void Reserve(qsizetype bytes);
    int NameCode(const char* text, size_t length) const; // -1: none of the names
    void SplitWholeLines(bool atEnd);
    void AddLine(char* line, const char* end);

    TEventStore& m_store;
    QByteArray& m_pool;
    struct TName {
        std::string_view text;
        uint64_t head = 0, tail = 0; // its first and last eight (or four) bytes
    };
    std::array<TName, kEventTypeCount> m_names; // by code
    qsizetype m_kept = 0; // the texts of the rows so far end here
    qsizetype m_next = 0; // start of the first line not split yet
    qsizetype m_filled = 0; // end of the bytes read
    qsizetype m_searchFrom = 0; // no line end before this, from m_next on
    qint64 m_lines = 0;
    qint64 m_count = 0;
    bool m_ended = false;
};
