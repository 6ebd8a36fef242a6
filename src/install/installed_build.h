#pragma once

// What the panel keeps beside the executable so that an update can be checked, refused
// and undone: the accepted signature, the build it replaced with that build's signature,
// and a mark that the installed build has not yet answered a start.

#include "base/result.h"
#include "install/update_settings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

struct InstallPaths
{
    QString executable;        // Kestavo.exe
    QString signature;         // Kestavo.exe.minisig, the signature it was accepted with
    QString previous;          // Kestavo.exe.previous, the build an update replaced
    QString previousSignature; // Kestavo.exe.previous.minisig
    QString untried;           // Kestavo.exe.untried: the build has not answered a start yet
    QString download;          // Kestavo.exe.download, the new build while it is fetched
    QString signatureDownload; // Kestavo.exe.minisig.download
    // A build fetched beside the running validator, kept (partial while it is fetched) until
    // the maintenance window swaps it in: Kestavo.exe.background, Kestavo.exe.minisig.background
    QString background;
    QString backgroundSignature;

    static InstallPaths beside(const QString &executable);
};

enum class InstalledState
{
    Missing,  // no executable
    Legacy,   // an executable without a signature beside it, installed before they were kept
    Verified, // the executable is the one its signature was made for
    Broken,   // a signature beside it that does not match or cannot be read
};

struct InstalledBuild
{
    InstalledState state = InstalledState::Missing;
    QString reason; // why it is Broken
};

// Checks the executable against the signature beside it with the maker's keys. Reads the
// file in pieces, letting the event loop run between them.
QCoro::Task<InstalledBuild> checkInstalledBuild(InstallPaths paths, QByteArray publicKeys);

// Whether `file` is the one that the signature file `signatureFile` was made for.
QCoro::Task<Result<void>> verifyFileAgainst(QString file, QString signatureFile,
                                            QByteArray publicKeys);

// The signed timestamp of the installed signature, when it has one that the keys vouch for.
std::optional<qint64> installedTimestamp(const InstallPaths &paths, const QByteArray &publicKeys);

// The one rule against downgrades: an offered build whose signature is older than the
// installed one's is refused, and so is one without a timestamp over one that has it. The
// same build again (equal times) is allowed, and anything over a build with no timestamp.
Result<void> allowsReplacing(std::optional<qint64> installedTimestamp,
                             std::optional<qint64> offeredTimestamp);

// Removes what stands at the background pair's names in place of a regular file (a link,
// an empty folder, a FIFO, a device), which would fail the write of every fetch for ever.
// Each one found is described, removed or not, for the caller's records.
QStringList clearBackgroundPair(const InstallPaths &paths);

// Puts a verified download (paths.download, synced) and its signature text in place,
// keeping a build that verifies as the previous one. See the sequence in the source.
QCoro::Task<Result<void>> installVerifiedDownload(InstallPaths paths, QByteArray signatureText,
                                                  QByteArray publicKeys,
                                                  UpdateSettings::StepHook afterStep);

// Puts the previous build and its signature back in place of the installed one, its
// modification time the time of the restore. Fails, changing nothing, when there is no
// previous build that verifies.
QCoro::Task<Result<void>> restorePreviousBuild(InstallPaths paths, QByteArray publicKeys,
                                               UpdateSettings::StepHook afterStep);
