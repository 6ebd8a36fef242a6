#include "log/log_file.h"

#include "ardelo_config.h"
#include "log/events.h"
#include "validator/server_debug.h"

#include <QFileInfo>
#include <QHash>

#include <array>

const LogLimits &LogLimits::fromBuild()
{
    static const LogLimits limits{ARDELO_LOG_MAX_BYTES, ARDELO_LOG_BACKUPS};
    return limits;
}

LogWriter &LogWriter::forPath(const QString &path)
{
    // Never destroyed: routes of a server still printing may write while the panel exits.
    static auto *writers = new QHash<QString, LogWriter *>;
    LogWriter *&writer = (*writers)[path];
    if (!writer)
        writer = new LogWriter(path);
    return *writer;
}

LogWriter::LogWriter(const QString &path) : m_path(path), m_nativePath(platform::nativePath(path))
{
}

Result<void> LogWriter::append(QByteArrayView head, QByteArrayView text, LogRecordSource source,
                               const LogLimits &limits)
{
    // The gap goes in the same append as the record after it: the two reach the file
    // together or not at all, so the gap is told exactly once.
    QByteArray gap;
    if (m_lostBytes > 0)
        gap = QStringLiteral("\nError: %1 bytes of the validator's output could not be written "
                             "to the log: %2")
                  .arg(m_lostBytes)
                  .arg(m_lossReason)
                  .toUtf8();
    const std::array<QByteArrayView, 3> pieces{QByteArrayView(gap), head, text};
    auto written = write(pieces, gap.size() + head.size() + text.size(), limits);
    if (written) {
        if (m_lostBytes > 0) {
            qCInfo(lcServer).noquote()
                << "the log is written again after a gap of" << m_lostBytes << "bytes";
            raiseEvent({EventKind::OutputLost, {QString::number(m_lostBytes), m_lossReason}});
        }
        m_lostBytes = 0;
        m_lossReason.clear();
        return written;
    }
    if (source == LogRecordSource::ServerOutput) {
        // Only the first of a run of losses is told here, so that a full disk under a flood
        // does not flood the diagnostics as well; the gap record gives the sum.
        if (m_lostBytes == 0) {
            m_lossReason = written.error();
            qCWarning(lcServer).noquote() << "server output lost from the log:" << written.error();
        }
        m_lostBytes += text.size();
    }
    return written;
}

Result<void> LogWriter::write(std::span<const QByteArrayView> pieces, qint64 size,
                              const LogLimits &limits)
{
    platform::AppendFile file;
    if (auto opened = file.open(m_nativePath, m_path); !opened) {
        m_knownSize = -1;
        return opened;
    }
    // The file's size is asked only where the record may not fit: below that, what this
    // writer knows of it suffices (only the panel appends to its log; a file deleted or
    // cut meanwhile is only smaller). That leaves an open, one write and a close to a
    // record.
    if (limits.maxBytes > 0 && (m_knownSize < 0 || m_knownSize + size > limits.maxBytes)) {
        auto sizeBefore = file.size();
        if (!sizeBefore) {
            m_knownSize = -1;
            return Failure(sizeBefore.error());
        }
        // An empty file takes any record: one larger than the limit fills a file of its own.
        if (*sizeBefore > 0 && *sizeBefore + size > limits.maxBytes) {
            file.close();
            if (const auto rotated = rotate(limits.backups); !rotated) {
                // A file held open elsewhere without sharing (Windows) cannot be renamed:
                // the record still goes to the log, and the next one tries the rotation again.
                if (!m_rotationFailing)
                    qCWarning(lcServer).noquote()
                        << "the log cannot be rotated, records go on into it:" << rotated.error();
                m_rotationFailing = true;
            } else {
                m_rotationFailing = false;
            }
            if (auto reopened = file.open(m_nativePath, m_path); !reopened) {
                m_knownSize = -1;
                return reopened;
            }
            sizeBefore = file.size();
        }
        m_knownSize = sizeBefore ? *sizeBefore : -1;
    }
    auto appended = file.append(pieces);
    m_knownSize = appended && m_knownSize >= 0 ? m_knownSize + size : -1;
    return appended;
}

QString LogWriter::backupName(int number) const
{
    return m_path + u'.' + QString::number(number);
}

Result<void> LogWriter::rotate(int backups) const
{
    if (backups <= 0)
        return platform::removeFileIfPresent(m_path);
    // Shifted only as far as the first free name, from the top down, so that each name is
    // free when the one below moves into it, and so that a rotation that failed at its last
    // move (the log itself) costs no backup when it is tried again. Only when every name is
    // taken does the oldest go.
    int free = 1;
    while (free <= backups && QFileInfo::exists(backupName(free)))
        ++free;
    if (free > backups) {
        if (auto removed = platform::removeFileIfPresent(backupName(backups)); !removed)
            return removed;
        free = backups;
    }
    for (int number = free - 1; number >= 1; --number)
        if (auto moved = platform::moveReplacing(backupName(number), backupName(number + 1));
            !moved)
            return moved;
    return platform::moveReplacing(m_path, backupName(1));
}
