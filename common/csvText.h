#pragma once
// Comma-separated values as RFC 4180 writes them: a field that holds a
// comma, a double quote, a line break or blanks at either end is put in
// double quotes, each double quote inside doubled; records end with CR LF.
#include <QString>
#include <QStringList>

QString CsvField(const QString& text);
// One record, with its line end.
QString CsvRecord(const QStringList& fields);
