#pragma once

// The build that the update service publishes, fetched for either of its uses: a start's
// update or "Actualizar", whose download the install then moves into place, and the
// background fetch beside a running validator. Both open the same way: the signature
// first, which names the publication for the failure memory, and is refused before any
// byte of the build when it cannot prove the build genuine or offers one signed before the
// installed build.

#include "install/failure_memory.h"
#include "install/installed_build.h"
#include "install/signature.h"
#include "install/update_service.h"
#include "install/update_settings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

// A failed fetch or update: why, and whether the reason lies in the publication (its
// signature, its body, its size, the downgrade rule, a refused request for the build or its
// signature) rather than in the way to it (a timeout, a reset, a cut transfer, a server's
// or a proxy's error, TLS, a name that does not resolve) or on this machine.
struct UpdateFailure
{
    QString description;
    bool publicationAtFault = false;
};

// A fetch begun: the executable's place, the connection to the service, the service's
// answer for the signature, and once acceptSignature has taken it, the verifier that then
// takes the body as it streams.
struct BuildFetch
{
    InstallPaths paths;
    std::unique_ptr<QNetworkAccessManager> network;
    Result<QByteArray> signature;
    Result<std::unique_ptr<SignatureVerifier>> verifier;
};

// The executable's place, and the signature asked for; fails only without the place.
QCoro::Task<std::variant<BuildFetch, UpdateFailure>> beginBuildFetch(UpdateSettings settings);

// What the failure memory knows the publication dated `published` by, once its signature
// has been asked for: nothing when the request failed on its way.
std::optional<PublicationId> publicationOf(const std::optional<UpdateDateTime> &published,
                                           const BuildFetch &fetch);

// The refusals that the signature decides alone: none came, it does not prove the build,
// or it offers a build signed before the installed one.
std::optional<UpdateFailure> acceptSignature(BuildFetch &fetch, const UpdateSettings &settings);

// The body into `filePath`, hashed as it streams to disk so that it is never read back, then
// verified whole; the signature must have been accepted. Nothing when it is the build that
// the signature was made for. A file that fails verification is deleted; a cut resumable
// transfer keeps its part for the next one.
QCoro::Task<std::optional<UpdateFailure>> fetchVerifiedBody(BuildFetch &fetch,
                                                            UpdateSettings settings,
                                                            QString filePath, BodyTransfer transfer,
                                                            DownloadProgressCallback onProgress);

// The description of a download that did not verify.
QString verificationFailure(const QString &reason);

// How an attempt that came to `failure` (nothing: it succeeded) is remembered.
AttemptOutcome outcomeOf(const std::optional<UpdateFailure> &failure);
