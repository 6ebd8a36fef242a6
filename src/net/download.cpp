#include "net/download.h"

#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// What the client may buffer ahead of the disk, and the largest piece taken at once. A
// piece this size is copied out, written and hashed while it is still in the processor's
// cache; larger ones fall out of it and cost more than the wake-ups they save.
constexpr qint64 readBufferSize = 128 * 1024;
// How much is written between two requests to start writing it to the disk. The final
// sync then waits for little more than the last of it, instead of for the whole file at
// the end of the transfer.
constexpr qint64 writebackStep = 8 * 1024 * 1024;

QString fileFailure(const QFile &file)
{
    return QStringLiteral("%1: %2").arg(file.errorString(),
                                        QDir::toNativeSeparators(file.fileName()));
}

// Qt's text for a failed unbuffered write is "Unknown error"; the system knows better.
QString writeFailure(const QFile &file)
{
    return QStringLiteral("%1: %2").arg(platform::lastSystemErrorText(),
                                        QDir::toNativeSeparators(file.fileName()));
}

QString tooLarge(const QUrl &url, qint64 limit)
{
    return QStringLiteral("Bad response: GET %1 answered more than %2 bytes, the largest "
                          "executable accepted")
        .arg(url.toDisplayString())
        .arg(limit);
}

QString announcedTooLarge(const QUrl &url, qint64 announced, qint64 limit)
{
    return QStringLiteral("Bad response: GET %1 announced %2 bytes, more than the %3 of the "
                          "largest executable accepted")
        .arg(url.toDisplayString())
        .arg(announced)
        .arg(limit);
}

} // namespace

void discardDownload(const QString &filePath, QString &description)
{
    QFile file(filePath);
    if (file.exists() && !file.remove())
        description += QStringLiteral("\nThe partial download could not be deleted: %1")
                           .arg(fileFailure(file));
}

QCoro::Task<Result<qint64>> downloadToFile(QNetworkAccessManager *network, QUrl url,
                                           QString filePath, HttpGetOptions options,
                                           DownloadPieceCallback onPiece,
                                           DownloadProgressCallback onProgress)
{
    options.readBufferSize = readBufferSize;
    const auto opened = co_await openHttpGet(network, url, options);
    if (!opened)
        co_return Failure(opened.error());
    HttpBodyStream &body = **opened;
    DownloadProgress progress{0, body.bodyLength(), false};
    if (options.maxBodySize >= 0 && progress.total > options.maxBodySize)
        co_return Result<qint64>::failure(
            announcedTooLarge(body.url(), progress.total, options.maxBodySize));

    // Only now, with a 2xx answer in hand, does anything appear on disk.
    const QString folder = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(folder))
        co_return Result<qint64>::failure(
            QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
    QFile file(filePath);
    // Pieces are far larger than a write buffer and written whole: one would only add a copy.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        co_return Result<qint64>::failure(fileFailure(file));

    const auto fail = [&](QString description) {
        file.close();
        discardDownload(filePath, description);
        return Result<qint64>::failure(std::move(description));
    };

    // One buffer for every piece: no allocation per piece, and memory stays flat.
    QByteArray piece(readBufferSize, Qt::Uninitialized);
    qint64 written = 0;
    qint64 writebackFrom = 0;
    while (true) {
        const auto read = co_await body.readPiece(piece.data(), piece.size());
        if (!read)
            co_return fail(read.error());
        if (*read == 0)
            break;
        if (options.maxBodySize >= 0 && written + *read > options.maxBodySize)
            co_return fail(tooLarge(body.url(), options.maxBodySize));
        if (file.write(piece.constData(), *read) != *read)
            co_return fail(writeFailure(file));
        written += *read;
        if (written - writebackFrom >= writebackStep) {
            platform::startWritingToDisk(file, writebackFrom, written - writebackFrom);
            writebackFrom = written;
        }
        if (onPiece)
            onPiece(QByteArrayView(piece.constData(), *read));
        if (onProgress) {
            progress.received = written;
            onProgress(progress);
        }
    }
    if (onProgress) {
        progress.received = written;
        progress.complete = true;
        onProgress(progress);
    }

    if (const auto synced = platform::syncFileToDisk(file); !synced)
        co_return fail(synced.error());
    file.close();
    if (file.error() != QFileDevice::NoError)
        co_return fail(fileFailure(file));
    co_return written;
}
