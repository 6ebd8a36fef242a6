#pragma once

// What the server tests share: a private home whose Documents folder is a temporary one,
// the validator double installed there, the notifications raised, and the log read back.

#include "platform/process_runner.h"
#include "support/await.h"
#include "support/notices.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace fixture {

// HOME points into a fresh temporary folder for as long as this lives, so the Documents
// folder, the data folder and the log are the test's own.
class TempHome final
{
    Q_DISABLE_COPY_MOVE(TempHome)
public:
    explicit TempHome(const QString &homeName = QStringLiteral("home")) : m_oldHome(qgetenv("HOME"))
    {
        QVERIFY(m_root.isValid());
        m_home = m_root.filePath(homeName);
        QVERIFY(QDir().mkpath(m_home));
        qputenv("HOME", QFile::encodeName(m_home));
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DOCUMENTS_DIR");
    }
    ~TempHome() { qputenv("HOME", m_oldHome); }

    QString home() const { return m_home; }
    QString documents() const { return m_home + QStringLiteral("/Documents"); }
    QString dataFolder() const { return documents() + QStringLiteral("/ardelo"); }
    QString executable() const { return dataFolder() + QStringLiteral("/Kestavo.exe"); }
    QString logFile() const { return dataFolder() + QStringLiteral("/logs/Kestavo.log"); }

private:
    QByteArray m_oldHome;
    QTemporaryDir m_root;
    QString m_home;
};

// Puts the validator double in the executable's place, switched by `conf` (key=value
// lines of kestavo-double.conf in its working directory).
inline bool installDouble(const TempHome &home, const QByteArray &conf)
{
    if (!QDir().mkpath(home.dataFolder()))
        return false;
    QFile::remove(home.executable());
    if (!QFile::copy(QStringLiteral(KESTAVO_DOUBLE_PATH), home.executable()))
        return false;
    QFile confFile(home.dataFolder() + QStringLiteral("/kestavo-double.conf"));
    return confFile.open(QIODevice::WriteOnly) && confFile.write(conf) == conf.size();
}

struct Record
{
    QString prefix; // "Log: ", "Error: " or "Error updating: "
    QString text;
};

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Splits a log into its records. Good enough for test output, which never holds a line
// that begins like a record.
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
            return {}; // not a log the panel wrote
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

// The panel's own "Error: " records, apart from what the double wrote on standard error.
inline QStringList failureRecords(const QString &logFile)
{
    QStringList failures;
    for (const Record &record : records(logFile))
        if (record.prefix == u"Error: " && !record.text.startsWith(u"[stderr] "))
            failures.append(record.text);
    return failures;
}

inline bool logHas(const QString &logFile, const QString &prefix, const QString &text)
{
    for (const Record &record : records(logFile))
        if (record.prefix == prefix && record.text.contains(text))
            return true;
    return false;
}

// Whether any process named exactly Kestavo.exe runs (in the sandbox: only our own).
inline bool kestavoRunning()
{
    const QStringList arguments{QStringLiteral("-x"), QStringLiteral("Kestavo.exe")};
    return bool(await(platform::runTool(QStringLiteral("pgrep"), arguments)));
}

} // namespace fixture
