#pragma once

// What the panel asks of the maker's update service and how it reads the answers: the
// publication's date-time, the build's signature and its body, each a GET through the
// system's proxy under the service's base address, and where a failed request puts the
// fault.

#include "base/result.h"
#include "install/update_date_time.h"
#include "install/update_settings.h"
#include "net/download.h"
#include "net/http_get.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

// `path` (one of validator's paths) under the service's base address.
QUrl serviceUrl(const UpdateSettings &settings, const QString &path);

// The date-time that lastUpdate.txt publishes.
QCoro::Task<Result<UpdateDateTime>> fetchPublishedDateTime(QNetworkAccessManager *network,
                                                           UpdateSettings settings);

// The published build's signature file, as the service sends it.
QCoro::Task<Result<QByteArray>> fetchPublishedSignature(QNetworkAccessManager *network,
                                                        UpdateSettings settings);

// How the body of a build goes to its file: whole each time, or resumed where an earlier
// transfer was cut.
enum class BodyTransfer
{
    Whole,
    Resumable
};

// The published build's body at `path` (the executable's, the compressed build's or a
// patch's) into `filePath`, within the size cap and the speed limit, each piece handed to
// `onPiece` as it is written. The result is its size.
QCoro::Task<Result<qint64>> fetchPublishedBody(QNetworkAccessManager *network,
                                               UpdateSettings settings, QString path,
                                               QString filePath, BodyTransfer transfer,
                                               DownloadPieceCallback onPiece,
                                               DownloadProgressCallback onProgress);

// Whether a failed request for the build or its signature says something of the
// publication itself (a 4xx status, a body past the size limit) rather than of the way to it.
bool isPublicationsFault(const QString &requestFailure);

// Whether a failed request found nothing at its path (404): an optional file not published.
bool isNotPublished(const QString &requestFailure);

// The service's publication when it is later than the installed executable; nothing when it
// is not, and on every failure, which only the diagnostics hear of.
QCoro::Task<std::optional<UpdateDateTime>> newerPublication(UpdateSettings settings);

// Whether the update service publishes a date-time strictly later than the installed
// executable's modification time. False on every failure, silently.
QCoro::Task<bool> isThereNewVersion(UpdateSettings settings = UpdateSettings::fromBuild());
