/*
 * Streams the answer to a GET into a file piece by piece, once openHttpGet has decided that there
 * is an answer worth storing. Every failure after the file is open leaves through one closure that
 * closes the file and tries to delete it, so the caller gets either the size of a synced file or a
 * text. The reference arguments are used across suspensions, so they must outlive the task.
 */
#include "utils/server/download.h"

#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// What the client may buffer ahead of the disk. Large enough for full loopback speed,
// small enough that memory stays flat whatever the executable's size.
constexpr qint64 _readBufferSize = 1024 * 1024;

QString _fileFailure(const QFile &file)
{
    return QStringLiteral("%1: %2").arg(file.errorString(),
                                        QDir::toNativeSeparators(file.fileName()));
}

} // namespace

void discardDownload(const QString &filePath, QString &description)
{
    QFile file(filePath);
    if (file.exists() && !file.remove())
        description += QStringLiteral("\nThe partial download could not be deleted: %1")
                           .arg(_fileFailure(file));
}

QCoro::Task<Result<qint64>> downloadToFile(QNetworkAccessManager &network, const QUrl &url,
                                           const QString &filePath, HttpGetOptions options,
                                           const DownloadPieceSink &onPiece)
{
    options.readBufferSize = _readBufferSize;
    const auto opened = co_await openHttpGet(network, url, options);
    if (!opened)
        co_return Result<qint64>::failure(opened.error());
    HttpBodyStream &body = **opened;

    // Only now, with a 2xx answer in hand, does anything appear on disk.
    const QString folder = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(folder))
        co_return Result<qint64>::failure(
            QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        co_return Result<qint64>::failure(_fileFailure(file));

    // The description is built before this runs, since closing can clear the file error it was
    // taken from. Closing comes before removal because Windows may refuse to delete an open file.
    const auto fail = [&](QString description) {
        file.close();
        discardDownload(filePath, description);
        return Result<qint64>::failure(std::move(description));
    };

    qint64 written = 0;
    while (true) {
        const auto piece = co_await body.nextPiece();
        if (!piece)
            co_return fail(piece.error());
        if (piece->isEmpty())
            break;
        // A short write counts as a failure like an error does, so `written` never runs ahead of
        // what the file accepted.
        if (file.write(*piece) != piece->size())
            co_return fail(_fileFailure(file));
        written += piece->size();
        if (onPiece)
            co_await onPiece(*piece);
    }

    QString syncError;
    if (!platform::syncFileToDisk(file, &syncError))
        co_return fail(syncError);
    file.close();
    // close() returns nothing, so a failure while closing shows only in error().
    if (file.error() != QFileDevice::NoError)
        co_return fail(_fileFailure(file));
    co_return written;
}
