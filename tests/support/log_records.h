#pragma once

// The panel's log read back as its records.

#include "support/files.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace fixture {

struct Record
{
    QString prefix; // "Log: ", "Error: " or "Error updating: "
    QString text;
};

// Splits a log into its records; none when the file is not a log the panel wrote. Good
// enough for test output, which never holds a line that begins like a record.
inline QList<Record> records(const QString &logFile)
{
    const QString log = QString::fromUtf8(readAll(logFile));
    const QStringList prefixes{QStringLiteral("\nError updating: "), QStringLiteral("\nLog: "),
                               QStringLiteral("\nError: ")};
    QList<Record> result;
    qsizetype at = 0;
    while (at < log.size()) {
        QString prefix;
        for (const QString &candidate : prefixes)
            if (log.mid(at).startsWith(candidate)) {
                prefix = candidate;
                break;
            }
        if (prefix.isEmpty())
            return {};
        qsizetype next = log.size();
        for (const QString &candidate : prefixes) {
            const qsizetype found = log.indexOf(candidate, at + prefix.size());
            if (found >= 0 && found < next)
                next = found;
        }
        result.append({prefix.mid(1), log.mid(at + prefix.size(), next - at - prefix.size())});
        at = next;
    }
    return result;
}

// The texts of the records with `prefix`, in order.
inline QStringList recordTexts(const QString &logFile, const QString &prefix)
{
    QStringList texts;
    for (const Record &record : records(logFile))
        if (record.prefix == prefix)
            texts.append(record.text);
    return texts;
}

// The panel's own "Error: " records, apart from what the server wrote on standard error.
inline QStringList failureRecords(const QString &logFile)
{
    QStringList failures;
    for (const QString &text : recordTexts(logFile, QStringLiteral("Error: ")))
        if (!text.startsWith(u"[stderr] "))
            failures.append(text);
    return failures;
}

inline bool logHas(const QString &logFile, const QString &prefix, const QString &text)
{
    for (const QString &recorded : recordTexts(logFile, prefix))
        if (recorded.contains(text))
            return true;
    return false;
}

} // namespace fixture
