#include "net/download.h"

#include "net/net_debug.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <optional>
#include <variant>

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

// The validator of an answer that a later request may resume from: its strong ETag, else its
// Last-Modified date; nothing when it has neither, and then nothing can be resumed.
QByteArray answerValidator(const HttpBodyStream &body)
{
    QByteArray etag = body.rawHeader("ETag").trimmed();
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return body.rawHeader("Last-Modified").trimmed();
}

// Where a partial download keeps the validator of the answer it came from.
QString validatorPath(const QString &filePath)
{
    return filePath + QStringLiteral(".validator");
}

// Read without following a link at its name, and never from a FIFO that would hold the
// panel until someone writes into it.
QByteArray readValidator(const QString &filePath)
{
    QFile file(validatorPath(filePath));
    if (!platform::openWithoutFollowing(file, QIODevice::ReadOnly))
        return {};
    return file.read(4096).trimmed();
}

// Written as the partial file is, never through a link, and synced with it.
Result<void> writeValidator(const QString &filePath, const QByteArray &validator)
{
    QFile file(validatorPath(filePath));
    if (auto opened =
            platform::openWithoutFollowing(file, QIODevice::WriteOnly | QIODevice::Truncate);
        !opened)
        return opened;
    if (file.write(validator) != validator.size())
        return Result<void>::failure(fileFailure(file));
    return platform::syncFileToDisk(file);
}

// Whether an answer to "Range: bytes=`from`-" with If-Range `validator` is the rest of the
// same file: 206, a Content-Range that begins at `from`, and the same validator where the
// answer names one. The result is the whole file's size then, -1 when it is not given.
std::optional<qint64> continuesAt(const HttpBodyStream &body, qint64 from,
                                  const QByteArray &validator)
{
    if (body.status() != 206)
        return std::nullopt;
    const QByteArray answered = answerValidator(body);
    if (!answered.isEmpty() && answered != validator)
        return std::nullopt;
    // "bytes FIRST-LAST/TOTAL", TOTAL possibly "*".
    const QByteArray range = body.rawHeader("Content-Range").trimmed();
    if (!range.startsWith("bytes "))
        return std::nullopt;
    const auto dash = range.indexOf('-');
    const auto slash = range.indexOf('/');
    if (dash < 0 || slash < dash)
        return std::nullopt;
    bool ok = false;
    const qint64 first = range.mid(6, dash - 6).toLongLong(&ok);
    if (!ok || first != from)
        return std::nullopt;
    const qint64 total = range.mid(slash + 1).toLongLong(&ok);
    return ok ? total : -1;
}

// How a download goes on: cut in the transfer, a resumable one keeps what it has.
enum class Keep
{
    Nothing,
    Partial
};

// The answer that a download's body comes from: where in the file the body begins (past a
// partial file that it continues), and the whole file's size, -1 when the answer gives none.
struct Negotiated
{
    std::shared_ptr<HttpBodyStream> stream;
    qint64 resumeFrom = 0;
    qint64 total = -1;
};

// Asks for the body: a resumable download that has a partial file and its validator asks
// for the rest, with Range and If-Range; anything else for the whole. A request that fails
// keeps the partial file for the next attempt; one asked for anew, because the answer was
// neither the rest nor the whole, does not.
QCoro::Task<Result<Negotiated>> negotiate(QNetworkAccessManager *network, QUrl url,
                                          QString filePath, HttpGetOptions options, bool resumable)
{
    const QByteArray validator = resumable ? readValidator(filePath) : QByteArray();
    const qint64 partial = validator.isEmpty() ? 0 : QFileInfo(filePath).size();
    if (partial <= 0) {
        const auto opened = co_await openHttpGet(network, url, options);
        if (!opened)
            co_return Failure(opened.error());
        co_return Negotiated{*opened, 0, (*opened)->bodyLength()};
    }

    {
        HttpGetOptions request = options;
        request.headers.emplaceBack("Range", "bytes=" + QByteArray::number(partial) + '-');
        request.headers.emplaceBack("If-Range", validator);
        request.rangeNotSatisfiableIsAnAnswer = true;
        const auto opened = co_await openHttpGet(network, url, request);
        if (!opened)
            co_return Failure(opened.error());
        const std::shared_ptr<HttpBodyStream> &stream = *opened;
        if (const auto whole = continuesAt(*stream, partial, validator))
            co_return Negotiated{stream, partial, *whole};
        // 200 is the whole file anew.
        if (stream->status() == 200)
            co_return Negotiated{stream, 0, stream->bodyLength()};
        qCInfo(lcNet).noquote() << "the partial download" << filePath << "cannot be resumed (status"
                                << stream->status() << "); it starts over";
    }
    // 416, or a part of another file: the whole is asked for anew.
    const auto opened = co_await openHttpGet(network, url, options);
    if (!opened) {
        QString description = opened.error();
        discardResumableDownload(filePath, description);
        co_return Result<Negotiated>::failure(description);
    }
    co_return Negotiated{*opened, 0, (*opened)->bodyLength()};
}

// What a cut in the transfer leaves of a download written to `filePath` from the start: a
// fresh answer's validator is what the next attempt resumes with, and without one nothing
// can be resumed.
Keep keepFromFreshAnswer(const HttpBodyStream &body, const QString &filePath)
{
    const QByteArray fresh = answerValidator(body);
    const auto kept = fresh.isEmpty() ? Result<void>() : writeValidator(filePath, fresh);
    if (!fresh.isEmpty() && kept)
        return Keep::Partial;
    if (!kept)
        qCWarning(lcNet).noquote()
            << "the download cannot be resumed if it is cut:" << kept.error();
    QFile::remove(validatorPath(filePath));
    return Keep::Nothing;
}

// Hands what an earlier attempt stored, its first `length` bytes, to `onPiece` first, as if
// it had just come, so that a digest still covers the whole file.
Result<void> replayPart(const QString &filePath, qint64 length, QByteArray &buffer,
                        const DownloadPieceCallback &onPiece)
{
    QFile stored(filePath);
    if (!stored.open(QIODevice::ReadOnly))
        return Result<void>::failure(fileFailure(stored));
    for (qint64 replayed = 0; replayed < length;) {
        const qint64 read = stored.read(buffer.data(), qMin(buffer.size(), length - replayed));
        if (read <= 0)
            return Result<void>::failure(fileFailure(stored));
        replayed += read;
        if (onPiece) {
            if (auto taken = onPiece(QByteArrayView(buffer.constData(), read)); !taken)
                return taken;
        }
    }
    return {};
}

// Why streaming a body stopped short: a cut in the transfer, or anything else (the disk,
// the size limit), which leaves nothing to resume.
struct StreamFailure
{
    QString description;
    bool cut = false;
};

// Streams `body` into `file` after the `written` bytes already there, each piece written
// before the next is read. The result is the file's size once the body has ended.
// The caller awaits each step of the download at once, so the references outlive every resumption.
// NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<std::variant<qint64, StreamFailure>>
streamBody(HttpBodyStream &body, QFile &file, qint64 written, qint64 total, qint64 maxBodySize,
           QByteArray &piece, const DownloadPieceCallback &onPiece,
           const DownloadProgressCallback &onProgress)
// NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)
{
    DownloadProgress progress{written, total, false};
    qint64 writebackFrom = written;
    while (true) {
        const auto read = co_await body.readPiece(piece.data(), piece.size());
        if (!read)
            co_return StreamFailure{read.error(), true};
        if (*read == 0)
            break;
        if (maxBodySize >= 0 && written + *read > maxBodySize)
            co_return StreamFailure{tooLarge(body.url(), maxBodySize)};
        if (file.write(piece.constData(), *read) != *read)
            co_return StreamFailure{writeFailure(file)};
        written += *read;
        if (written - writebackFrom >= writebackStep) {
            platform::startWritingToDisk(file, writebackFrom, written - writebackFrom);
            writebackFrom = written;
        }
        if (onPiece) {
            if (const auto taken = onPiece(QByteArrayView(piece.constData(), *read)); !taken)
                co_return StreamFailure{taken.error()};
        }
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
    co_return written;
}

// The download itself, resumable or not, in its steps: the answer negotiated, the file
// opened once it is a 2xx, the stored part replayed, the body streamed, the file synced.
// See downloadToFile and downloadResumably.
QCoro::Task<Result<qint64>> download(QNetworkAccessManager *network, QUrl url, QString filePath,
                                     HttpGetOptions options, DownloadPieceCallback onPiece,
                                     DownloadProgressCallback onProgress, bool resumable)
{
    options.readBufferSize = readBufferSize;
    // A range counts the bytes as stored, which a content coding would change.
    if (resumable)
        options.headers.emplaceBack("Accept-Encoding", "identity");

    const auto negotiated = co_await negotiate(network, url, filePath, options, resumable);
    if (!negotiated)
        co_return Failure(negotiated.error());
    HttpBodyStream &body = *negotiated->stream;
    const qint64 resumeFrom = negotiated->resumeFrom;
    if (options.maxBodySize >= 0 && negotiated->total > options.maxBodySize) {
        QString description = announcedTooLarge(body.url(), negotiated->total, options.maxBodySize);
        if (resumable)
            discardResumableDownload(filePath, description);
        co_return Result<qint64>::failure(description);
    }

    // Only now, with a 2xx answer in hand, does anything appear on disk.
    const QString folder = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(folder))
        co_return Result<qint64>::failure(
            QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
    QFile file(filePath);
    // Pieces are far larger than a write buffer and written whole: one would only add a copy.
    // Never through a link planted at the name, which would send the body elsewhere.
    const QIODevice::OpenMode mode = resumeFrom > 0 ? QIODevice::Append : QIODevice::Truncate;
    if (const auto created = platform::openWithoutFollowing(file, QIODevice::WriteOnly | mode |
                                                                      QIODevice::Unbuffered);
        !created)
        co_return Failure(created.error());

    Keep onCut = Keep::Nothing;
    if (resumable)
        onCut = resumeFrom > 0 ? Keep::Partial : keepFromFreshAnswer(body, filePath);
    const auto fail = [&](QString description, Keep keep) {
        file.close();
        if (keep == Keep::Partial)
            return Result<qint64>::failure(std::move(description));
        if (resumable)
            discardResumableDownload(filePath, description);
        else
            discardDownload(filePath, description);
        return Result<qint64>::failure(std::move(description));
    };

    // One buffer for every piece: no allocation per piece, and memory stays flat.
    QByteArray piece(readBufferSize, Qt::Uninitialized);
    if (resumeFrom > 0) {
        if (const auto replayed = replayPart(filePath, resumeFrom, piece, onPiece); !replayed)
            co_return fail(replayed.error(), Keep::Nothing);
    }
    const auto streamed = co_await streamBody(body, file, resumeFrom, negotiated->total,
                                              options.maxBodySize, piece, onPiece, onProgress);
    if (const auto *failure = std::get_if<StreamFailure>(&streamed))
        co_return fail(failure->description, failure->cut ? onCut : Keep::Nothing);

    if (const auto synced = platform::syncFileToDisk(file); !synced)
        co_return fail(synced.error(), Keep::Nothing);
    file.close();
    if (file.error() != QFileDevice::NoError)
        co_return fail(fileFailure(file), Keep::Nothing);
    // Complete: whatever the verification finds, there is nothing left to resume.
    if (resumable)
        QFile::remove(validatorPath(filePath));
    co_return std::get<qint64>(streamed);
}

} // namespace

void discardDownload(const QString &filePath, QString &description)
{
    QFile file(filePath);
    if (file.exists() && !file.remove())
        description += QStringLiteral("\nThe partial download could not be deleted: %1")
                           .arg(fileFailure(file));
}

bool hasResumablePart(const QString &filePath)
{
    return QFileInfo::exists(validatorPath(filePath)) && QFileInfo::exists(filePath);
}

void discardResumableDownload(const QString &filePath, QString &description)
{
    discardDownload(filePath, description);
    discardDownload(validatorPath(filePath), description);
}

QCoro::Task<Result<qint64>> downloadToFile(QNetworkAccessManager *network, QUrl url,
                                           QString filePath, HttpGetOptions options,
                                           DownloadPieceCallback onPiece,
                                           DownloadProgressCallback onProgress)
{
    co_return co_await download(network, std::move(url), std::move(filePath), std::move(options),
                                std::move(onPiece), std::move(onProgress), false);
}

QCoro::Task<Result<qint64>> downloadResumably(QNetworkAccessManager *network, QUrl url,
                                              QString filePath, HttpGetOptions options,
                                              DownloadPieceCallback onPiece,
                                              DownloadProgressCallback onProgress)
{
    co_return co_await download(network, std::move(url), std::move(filePath), std::move(options),
                                std::move(onPiece), std::move(onProgress), true);
}
