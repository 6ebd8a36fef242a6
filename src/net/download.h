#pragma once

#include "base/result.h"
#include "net/http_get.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

// Given every piece of the body right after it was written, before the next is taken.
// The view is only valid during the call. A failure ends the download at once, its file
// deleted (a resumable one's too): whatever took the piece cannot go on with the body.
using DownloadPieceCallback = std::function<Result<void>(QByteArrayView)>;

// How much of the body is on disk, told after every piece and once more when it has ended.
struct DownloadProgress
{
    qint64 received = 0;
    qint64 total = -1; // the announced size; -1 when the answer gave none
    bool complete = false;
};
using DownloadProgressCallback = std::function<void(const DownloadProgress &)>;

// GETs `url` (redirect and status rules of openHttpGet) into the file `filePath`. The file
// and its missing folders are only created once the final answer's status is 2xx; it is
// emptied if it exists. Each piece is written, then handed to `onPiece`, before the next
// is read, so neither the body nor any large part of it is held in memory. `onProgress`
// (may be empty) hears of each piece after it, and of the end of the body; nothing before
// the first byte. On success the file is complete, closed and synced to disk; the result is
// its size. On any failure the file is closed and deleted.
QCoro::Task<Result<qint64>> downloadToFile(QNetworkAccessManager *network, QUrl url,
                                           QString filePath, HttpGetOptions options,
                                           DownloadPieceCallback onPiece,
                                           DownloadProgressCallback onProgress = {});

// downloadToFile for the downloads that may take their time, beside a running validator: a
// transfer that breaks off keeps its partial file, with the validator of the answer it came
// from (its strong ETag, else its Last-Modified) in `filePath`.validator, and the next call
// asks for the rest with Range and If-Range. A 206 that continues the partial file appends
// to it, and `onPiece` hears the stored part first, so a digest still covers the whole file;
// a 200 starts over, and so do a 416 and a 206 of other content, asked for anew. Any other
// failure, and an answer without a validator, leave nothing behind as downloadToFile does.
// Once complete, the validator goes: a file that then fails verification is to be discarded
// (discardResumableDownload), never resumed.
QCoro::Task<Result<qint64>> downloadResumably(QNetworkAccessManager *network, QUrl url,
                                              QString filePath, HttpGetOptions options,
                                              DownloadPieceCallback onPiece,
                                              DownloadProgressCallback onProgress = {});

// Whether a resumable download at `filePath` was cut and kept its part for the next call.
bool hasResumablePart(const QString &filePath);

// Removes a resumable download's partial file and its validator.
void discardResumableDownload(const QString &filePath, QString &description);

// Removes `filePath` if it exists; a failure to remove it is added to `description`.
void discardDownload(const QString &filePath, QString &description);
