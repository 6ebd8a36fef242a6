#pragma once

// Whole-file reads and writes, and a file's digest.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace fixture {

// The file's bytes, or nothing when it cannot be read.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file's content with `data`, making its folder first.
inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// `size` bytes that no compressor of a peer can shorten (whole words of them random).
inline QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          size / sizeof(quint32));
    return bytes;
}

// Fills the file with `size` bytes, rounded up to whole MiB, that no compressor or cache
// of a peer can shorten.
inline bool writeRandomFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()),
                                              block.size() / sizeof(quint32));
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

// Hex SHA-256 of the file, read piece by piece: builds are large.
inline QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Whether QFile::permissions shows the rights that the start's rights step sets. On Windows
// Qt reads only the read-only attribute, and Wine's icacls changes nothing anyway: the step
// is checked on a real machine there (README, "Windows build").
constexpr bool rightsAreVisible()
{
#ifdef Q_OS_WIN
    return false;
#else
    return true;
#endif
}

// Whether a read of a server's output pipe takes at most the pipe's size (1 MiB, as the
// launch sets it on Linux); Windows' pipe reader takes all that is there.
constexpr bool pipeReadsAreBounded()
{
#ifdef Q_OS_WIN
    return false;
#else
    return true;
#endif
}

// The system's words for a file whose folder has gone, as a failed write reports them.
inline QString missingFolderReason()
{
#ifdef Q_OS_WIN
    return qt_error_string(ERROR_PATH_NOT_FOUND);
#else
    return QStringLiteral("No such file or directory");
#endif
}

} // namespace fixture
