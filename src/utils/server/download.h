#pragma once

#include "utils/server/http_get.h"
#include "utils/server/result.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

// Given every piece of the body right after it was written, before the next is taken.
// The view is only valid during the call.
using DownloadPieceSink = std::function<void(QByteArrayView)>;

// GETs `url` (redirect and status rules of openHttpGet) into the file `filePath`. The file
// and its missing folders are only created once the final answer's status is 2xx; it is
// emptied if it exists. Each piece is written, then handed to `onPiece`, before the next
// is read, so neither the body nor any large part of it is held in memory. On success the
// file is complete, closed and synced to disk; the result is its size. On any failure the
// file is closed and deleted.
QCoro::Task<Result<qint64>> downloadToFile(QNetworkAccessManager &network, const QUrl &url,
                                           const QString &filePath, HttpGetOptions options,
                                           const DownloadPieceSink &onPiece);

// Removes `filePath` if it exists; a failure to remove it is added to `description`.
void discardDownload(const QString &filePath, QString &description);
