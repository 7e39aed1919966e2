#pragma once
// Sorting of event tables.
#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <string_view>

#include "common/busyCursor.h"
#include "logger/core/eventStore.h"

class TEventTableModel;

enum class TSortKind { Numeric, Text };

// True while a sort runs; one flag for all tables. A sort asked for meanwhile
// is skipped.
extern bool Sorting;

// The text a sort compares. Text kind: the text itself. Numeric kind: the
// text without bytes 0..32 at both ends read as a decimal integer (0 when it
// is none) and written with at least nine digits ("-" before negatives).
QByteArray SortKey(QByteArrayView text, TSortKind kind);

// Key comparison: bytes as unsigned values, a prefix before the longer text.
inline bool SortKeyLess(QByteArrayView a, QByteArrayView b)
{
    return std::string_view(a.data(), size_t(a.size())) < std::string_view(b.data(), size_t(b.size()));
}

// The SortKey order of two "#" numbers (0: an empty cell) without making
// the texts: below a billion the nine-digit texts compare as the numbers.
bool NumberKeyLess(uint32_t a, uint32_t b);

// The SortKey order of two rows by a column, without making the keys.
inline bool RowKeyLess(const TEventStore& store, const TEventStore::TRow& a, const TEventStore::TRow& b, int column)
{
    if (column == 0)
        return NumberKeyLess(a.number, b.number);
    return store.Cell(a, column) < store.Cell(b, column);
}

// Sorts the data rows by column (numeric for column 0, text otherwise).
// Rows with equal keys keep their order, so a new row placed after its
// equals (TEventTableModel::AddAlarm) stands where a sort would put it. A
// table already in that order is left as it is.
void SortGrid(TEventTableModel& table, int column, bool ascending);
