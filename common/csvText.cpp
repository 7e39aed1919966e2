/*
 * Turns texts into CSV fields and records: CsvRecord passes each field through CsvField, joins the
 * results with commas and ends them with CR LF.
 */
#include "common/csvText.h"

QString CsvField(const QString& text)
{
    const bool quoted = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"'))
        || text.contains(QLatin1Char('\r'))
        || text.contains(QLatin1Char('\n'))
        // Readers that trim would lose them otherwise.
        || (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
    if (!quoted)
        return text;
    QString field = text;
    // Quotes are doubled before the outer pair is added, so say "hi" becomes "say ""hi""".
    field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

QString CsvRecord(const QStringList& fields)
{
    QStringList out;
    out.reserve(fields.size());
    for (const QString& f : fields)
        out << CsvField(f);
    return out.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}
