/*
 * Checks CsvField against a table of texts and their expected fields. It then writes the same
 * texts as one record, plus a second record, to a temporary file and has Python's csv module read
 * them back. Each field must come back unchanged: the reader's JSON output is compared with JSON
 * strings built here from the table. The test is skipped when python3 cannot start.
 */
#include "common/csvText.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
struct tFIELDCASE {
    const char* name;
    QString text;
    QString field;
};

const tFIELDCASE kFieldCases[] = {
    { "Plain", "10.77.0.11", "10.77.0.11" },
    { "Empty", "", "" },
    { "Comma", "a,b", "\"a,b\"" },
    { "Quote", "say \"hi\"", "\"say \"\"hi\"\"\"" },
    { "LineFeed", "one\ntwo", "\"one\ntwo\"" },
    { "CarriageReturn", "one\r\ntwo", "\"one\r\ntwo\"" },
    { "BlankAtEnds", " padded ", "\" padded \"" },
    { "BlankInside", "Lab port", "Lab port" },
    { "Semicolon", "a;b", "a;b" },
};
} // namespace

TEST(CsvText, Fields)
{
    for (const tFIELDCASE& c : kFieldCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CsvField(c.text), c.field);
    }
    // The empty last field stays empty, so the record ends with a comma right before CR LF.
    EXPECT_EQ(CsvRecord({ "a", "b,c", "" }), "a,\"b,c\",\r\n");
}

// What a reader not written here (Python's csv module) makes of the records.
TEST(CsvText, ReadBackByAnotherReader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("t.csv"));
    QStringList fields;
    for (const tFIELDCASE& c : kFieldCases)
        fields << c.text;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(CsvRecord(fields).toUtf8());
        f.write(CsvRecord({ "second", "line" }).toUtf8());
    }
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import csv, json, sys\n"
                           "print(json.dumps(list(csv.reader(open(sys.argv[1], encoding='utf-8', newline='')))))"),
            path });
    if (!python.waitForStarted(10000))
        GTEST_SKIP() << "no python3 here";
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    QStringList expected;
    for (const QString& f : fields) {
        QString json = f;
        // Backslashes are escaped before quotes, so a backslash added for a quote is not doubled
        // again. This matches json.dumps only while every table text is ASCII with no other
        // control characters.
        json.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("\""), QLatin1String("\\\""));
        json.replace(QLatin1String("\n"), QLatin1String("\\n")).replace(QLatin1String("\r"), QLatin1String("\\r"));
        expected << QLatin1Char('"') + json + QLatin1Char('"');
    }
    // The second row shows that CR LF ends the first record and that quoted line breaks inside it
    // do not split it.
    const QString want = QStringLiteral("[[%1], [\"second\", \"line\"]]").arg(expected.join(QStringLiteral(", ")));
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), want);
}
