#pragma once

// Writing the log file: every record goes through the one writer of its path, which keeps
// the file within its size by rotating it and tells, in the file itself, what it lost.

#include "base/result.h"
#include "platform/append_file.h"

#include <QByteArrayView>
#include <QString>

#include <span>

// How far the log may grow. Before a record that would take Kestavo.log past maxBytes, the
// file becomes Kestavo.log.1, an earlier .1 becomes .2 and so on up to .backups, whose file
// is deleted; the record then begins a new Kestavo.log. A record is never split, so one
// larger than maxBytes fills a file of its own. The product uses fromBuild(); tests and
// benchmarks hand in their own.
struct LogLimits
{
    qint64 maxBytes = 0; // 0: no limit, the file is never rotated
    int backups = 0;

    static const LogLimits &fromBuild();
};

// What the validator printed is counted when it cannot be written, and the next record that
// reaches the file is preceded by one that says how much was lost and why. A lost record of
// the panel's own is told by its writer.
enum class LogRecordSource
{
    ServerOutput,
    Panel,
};

class LogWriter final
{
    Q_DISABLE_COPY_MOVE(LogWriter)
public:
    // The writer of the log at `path`, the same for every caller for the panel's whole
    // run, so that output lost by one start's routes is told by whichever record reaches
    // the file next.
    static LogWriter &forPath(const QString &path);

    // Appends `head` (the line feed and the prefix) and `text`, both UTF-8, as one record,
    // rotating the file first where the record would take it past `limits`. No handle is
    // kept afterwards. Fails when the record could not be written; it is lost then.
    Result<void> append(QByteArrayView head, QByteArrayView text, LogRecordSource source,
                        const LogLimits &limits);

    // Bytes of the validator's output lost since a record last reached the file.
    qint64 lostBytes() const { return m_lostBytes; }

private:
    explicit LogWriter(const QString &path);
    Result<void> write(std::span<const QByteArrayView> pieces, qint64 size,
                       const LogLimits &limits);
    Result<void> rotate(int backups) const;
    QString backupName(int number) const;

    QString m_path;
    platform::NativePath m_nativePath;
    qint64 m_lostBytes = 0;
    QString m_lossReason;
    bool m_rotationFailing = false;
    qint64 m_knownSize = -1; // after this writer's last record; -1: not known
};
