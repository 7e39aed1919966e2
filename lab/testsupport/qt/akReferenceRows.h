#pragma once
// The rows a log's bytes give by the plain reading of the line rules: the
// lines of SplitLines, the fields of SplitCommaText, a row for a line of six
// fields and an empty one for any other. The one-pass reader must give the
// same; the tests and the fuzz target hold it to that.
#include "logger/core/eventStore.h"
#include "logger/core/eventTypes.h"
#include "logger/core/logFormat.h"

#include <QByteArray>
#include <array>
#include <vector>

struct TReferenceRow {
    uint32_t number = 0; // line position from 1; 0 for an empty row
    int tag = 0;
    std::array<QByteArray, TEventStore::kTextCells> cells; // cells 1..5
    bool operator==(const TReferenceRow&) const = default;

    // "#|type|time|name|src|dst|tag", for a readable comparison.
    QByteArray Text() const
    {
        QByteArray out = number ? QByteArray::number(number) : QByteArray();
        for (const QByteArray& c : cells)
            out += '|' + c;
        return out + '|' + QByteArray::number(tag);
    }
};

inline std::vector<TReferenceRow> ReferenceRows(QByteArrayView text)
{
    std::vector<TReferenceRow> rows;
    SplitLines(text, [&](QByteArrayView line) {
        TReferenceRow row;
        const std::vector<QByteArray> fields = SplitCommaText(line);
        if (fields.size() == size_t(kEventColumnCount)) {
            row.number = uint32_t(rows.size() + 1);
            row.tag = EventTypeCode(QString::fromLatin1(fields[1]));
            for (size_t c = 1; c < 5; ++c)
                row.cells[c - 1] = fields[c];
            row.cells[4] = row.tag == ecOffLine || row.tag == ecOnLine ? fields[5] : QByteArray("--");
        }
        rows.push_back(row);
    });
    return rows;
}

inline std::vector<TReferenceRow> StoreRows(const TEventStore& store)
{
    std::vector<TReferenceRow> rows;
    store.Rows().ForEach([&](const TEventStore::TRow& r) {
        TReferenceRow row;
        row.number = r.number;
        row.tag = r.tag;
        for (int c = 1; c <= TEventStore::kTextCells; ++c) {
            const std::string_view cell = store.Cell(r, c);
            row.cells[size_t(c - 1)] = QByteArray(cell.data(), qsizetype(cell.size()));
        }
        rows.push_back(row);
    });
    return rows;
}
