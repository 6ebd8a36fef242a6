#pragma once

// The build that the update service publishes, fetched for either of its uses: a start's
// update or "Actualizar", whose download the install then moves into place, and the
// background fetch beside a running validator. Both open the same way: the signature
// first, refused before any byte of the build when it cannot prove the build genuine or
// offers one signed before the installed build.

#include "utils/server/install/installed_build.h"
#include "utils/server/install/signature.h"
#include "utils/server/install/update_service.h"
#include "utils/server/server_settings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

// A failed fetch or update: why, and whether the reason lies in the publication (its
// signature, its size, the downgrade rule, a stall, a refused status) rather than in the
// connection or on this machine.
struct UpdateFailure
{
    QString description;
    bool publicationAtFault = false;
};

// A fetch whose signature has been accepted: the executable's place, the connection to the
// service and the signature, whose verifier then takes the body as it streams.
struct BuildFetch
{
    InstallPaths paths;
    std::unique_ptr<QNetworkAccessManager> network;
    QByteArray signature;
    Result<std::unique_ptr<SignatureVerifier>> verifier; // always a verifier
};

// The executable's place, the signature fetched, and the refusals that it decides alone.
QCoro::Task<std::variant<BuildFetch, UpdateFailure>> openBuildFetch(ServerSettings settings);

// The body into `filePath`, hashed as it streams to disk so that it is never read back, then
// verified whole. Nothing when it is the build that the signature was made for. A file that
// fails verification is deleted; a cut resumable transfer keeps its part for the next one.
QCoro::Task<std::optional<UpdateFailure>> fetchVerifiedBody(BuildFetch &fetch,
                                                            ServerSettings settings,
                                                            QString filePath, BodyTransfer transfer,
                                                            DownloadProgressCallback onProgress);

// The description of a download that did not verify.
QString verificationFailure(const QString &reason);
