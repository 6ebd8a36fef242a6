#include "install/installed_build.h"

#include "install/signature.h"
#include "platform/append_file.h"
#include "platform/platform.h"
#include "validator/server_debug.h"
#include "validator/validator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <QCoroTimer>

namespace {

// A .minisig file is a few hundred bytes; anything far larger is not one.
constexpr qint64 maxSignatureSize = 64 * 1024;
constexpr qint64 readPieceSize = 1024 * 1024;
// How much is hashed between two turns of the event loop, so the window stays responsive
// while a large build is checked.
constexpr qint64 hashStepSize = 16 * 1024 * 1024;

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString fileFailure(const QString &reason, const QString &path)
{
    return QStringLiteral("%1: %2").arg(reason, nativePath(path));
}

std::optional<QByteArray> readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxSignatureSize)
        return std::nullopt;
    return file.readAll();
}

void markStepDone(const UpdateSettings::StepHook &afterStep, QStringView step)
{
    if (afterStep)
        afterStep(step);
}

// Writes `data` as the whole of `path` and pushes it onto the disk.
Result<void> writeDurably(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (auto opened =
            platform::openWithoutFollowing(file, QIODevice::WriteOnly | QIODevice::Truncate);
        !opened)
        return opened;
    if (file.write(data) != data.size() || !file.flush())
        return Result<void>::failure(fileFailure(platform::lastSystemErrorText(), path));
    return platform::syncFileToDisk(file);
}

// Copies `from` over `to`, written as the other files are (never through a link or into a
// special file found at `to`), with `from`'s permissions, and pushes the copy onto the disk;
// `modified`, when valid, is the copy's modification time.
Result<void> copyDurably(const QString &from, const QString &to, const QDateTime &modified = {})
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return Result<void>::failure(fileFailure(source.errorString(), from));
    QFile copy(to);
    if (auto opened =
            platform::openWithoutFollowing(copy, QIODevice::WriteOnly | QIODevice::Truncate);
        !opened)
        return opened;
    QByteArray piece(readPieceSize, Qt::Uninitialized);
    while (true) {
        const qint64 read = source.read(piece.data(), piece.size());
        if (read < 0)
            return Result<void>::failure(fileFailure(source.errorString(), from));
        if (read == 0)
            break;
        if (copy.write(piece.constData(), read) != read)
            return Result<void>::failure(fileFailure(platform::lastSystemErrorText(), to));
    }
    // Written out before the time is set, which a later write would change again.
    if (!copy.flush())
        return Result<void>::failure(fileFailure(platform::lastSystemErrorText(), to));
    if (auto kept = platform::setPermissionsOfOpenFile(copy, source.permissions()); !kept)
        return kept;
    if (modified.isValid() && !copy.setFileTime(modified, QFileDevice::FileModificationTime))
        return Result<void>::failure(fileFailure(copy.errorString(), to));
    return platform::syncFileToDisk(copy);
}

// The installed executable is only ever replaced by a rename, never written in place, so a
// second name for it keeps the old file when the new one takes its place: no 2 GiB copy.
Result<void> linkOrCopyDurably(const QString &from, const QString &to)
{
    if (auto linked = platform::linkFile(from, to); linked)
        return linked;
    else
        qCInfo(lcUpdate).noquote() << "copying instead of linking:" << linked.error();
    return copyDurably(from, to);
}

QString utcText(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

} // namespace

InstallPaths InstallPaths::beside(const QString &executable)
{
    const QString signature = executable + QStringLiteral(".minisig");
    const QString previous = executable + QStringLiteral(".previous");
    return {executable,
            signature,
            previous,
            previous + QStringLiteral(".minisig"),
            executable + QStringLiteral(".untried"),
            executable + QStringLiteral(".download"),
            signature + QStringLiteral(".download"),
            executable + QStringLiteral(".background"),
            signature + QStringLiteral(".background")};
}

QCoro::Task<Result<void>> verifyFileAgainst(QString file, QString signatureFile,
                                            QByteArray publicKeys)
{
    const auto signature = readSmallFile(signatureFile);
    if (!signature)
        co_return Result<void>::failure(
            fileFailure(QStringLiteral("The signature cannot be read"), signatureFile));
    auto verifier = SignatureVerifier::create(publicKeys, *signature, validator::signedFileName);
    if (!verifier)
        co_return Result<void>::failure(fileFailure(verifier.error(), signatureFile));

    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        co_return Result<void>::failure(fileFailure(input.errorString(), file));
    QByteArray piece(readPieceSize, Qt::Uninitialized);
    qint64 sinceTurn = 0;
    while (true) {
        const qint64 read = input.read(piece.data(), piece.size());
        if (read < 0)
            co_return Result<void>::failure(fileFailure(input.errorString(), file));
        if (read == 0)
            break;
        (*verifier)->addData(QByteArrayView(piece.constData(), read));
        sinceTurn += read;
        if (sinceTurn >= hashStepSize) {
            sinceTurn = 0;
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        }
    }
    if (const auto verified = (*verifier)->finish(); !verified)
        co_return Result<void>::failure(fileFailure(verified.error(), file));
    co_return {};
}

QCoro::Task<InstalledBuild> checkInstalledBuild(InstallPaths paths, QByteArray publicKeys)
{
    if (!QFileInfo::exists(paths.executable))
        co_return InstalledBuild{InstalledState::Missing, {}};
    if (!QFileInfo::exists(paths.signature))
        co_return InstalledBuild{InstalledState::Legacy, {}};
    const auto verified = co_await verifyFileAgainst(paths.executable, paths.signature, publicKeys);
    if (!verified)
        co_return InstalledBuild{
            InstalledState::Broken,
            QStringLiteral("The installed executable does not match its signature and is "
                           "installed anew: %1")
                .arg(verified.error())};
    co_return InstalledBuild{InstalledState::Verified, {}};
}

QStringList clearBackgroundPair(const InstallPaths &paths)
{
    QStringList found;
    for (const QString &path : {paths.background, paths.backgroundSignature}) {
        const auto kind = platform::specialFileAt(path);
        if (!kind)
            continue;
        if (const auto removed = platform::removeSpecialFile(path); removed)
            found << QStringLiteral("%1 was in the place of the fetched build and was removed: %2")
                         .arg(*kind, nativePath(path));
        else
            found << QStringLiteral("%1 is in the place of the fetched build and cannot be "
                                    "removed: %2")
                         .arg(*kind, removed.error());
    }
    return found;
}

std::optional<qint64> installedTimestamp(const InstallPaths &paths, const QByteArray &publicKeys)
{
    const auto signature = readSmallFile(paths.signature);
    if (!signature)
        return std::nullopt;
    const auto verifier =
        SignatureVerifier::create(publicKeys, *signature, validator::signedFileName);
    if (!verifier)
        return std::nullopt;
    return signedTimestamp((*verifier)->trustedComment());
}

Result<void> allowsReplacing(std::optional<qint64> installedTimestamp,
                             std::optional<qint64> offeredTimestamp)
{
    if (!installedTimestamp)
        return {};
    if (!offeredTimestamp)
        return Result<void>::failure(
            QStringLiteral("The update was refused: its signature carries no timestamp, and "
                           "the installed build's was signed at %1")
                .arg(utcText(*installedTimestamp)));
    if (*offeredTimestamp < *installedTimestamp)
        return Result<void>::failure(
            QStringLiteral("The update was refused as a downgrade: its signature was made at "
                           "%1, before the installed build's at %2")
                .arg(utcText(*offeredTimestamp), utcText(*installedTimestamp)));
    return {};
}

namespace {

// The last two steps of an install and of a restore, with the pair ready under the download
// names: the signature into place (the executable does not match it until the next step),
// then the executable.
QCoro::Task<Result<void>> movePairIntoPlace(InstallPaths paths, UpdateSettings::StepHook afterStep,
                                            QStringView signatureStep, QStringView executableStep)
{
    if (const auto moved =
            co_await platform::replaceFileDurably(paths.signatureDownload, paths.signature);
        !moved)
        co_return moved;
    markStepDone(afterStep, signatureStep);
    if (const auto moved = co_await platform::replaceFileDurably(paths.download, paths.executable);
        !moved)
        co_return moved;
    markStepDone(afterStep, executableStep);
    co_return {};
}

} // namespace

// The replace sequence, in an order where a kill after any step leaves the old pair, the
// new pair, an executable that does not match the signature beside it (which the next
// start installs anew), or on a first install a signature alone (no executable, installed
// at the next start):
//   1. the new build is complete and synced as Kestavo.exe.download (the caller's download)
//      and its signature is written and synced as Kestavo.exe.minisig.download;
//   2. only when the installed pair verifies: the previous pair is deleted, signature first,
//      then the installed executable (by a second name, else a copy) and its signature are
//      kept and synced as the previous pair, executable first. A previous build is only ever
//      restored after it has verified against its signature, so a half-made pair is never used; a
//      broken installed pair leaves the previous one as it was;
//   3. the untried mark is written, when there is a previous build to go back to;
//   4. the new signature is renamed over Kestavo.exe.minisig (until 5 the executable does
//      not match it);
//   5. the new build is renamed over Kestavo.exe.
QCoro::Task<Result<void>> installVerifiedDownload(InstallPaths paths, QByteArray signatureText,
                                                  QByteArray publicKeys,
                                                  UpdateSettings::StepHook afterStep)
{
    if (const auto written = writeDurably(paths.signatureDownload, signatureText); !written)
        co_return written;
    markStepDone(afterStep, u"signature written");

    const auto installed = co_await checkInstalledBuild(paths, publicKeys);
    if (installed.state == InstalledState::Verified) {
        for (const QString &path : {paths.previousSignature, paths.previous})
            if (const auto removed = platform::removeFileIfPresent(path); !removed)
                co_return removed;
        markStepDone(afterStep, u"previous deleted");
        if (const auto kept = linkOrCopyDurably(paths.executable, paths.previous); !kept)
            co_return kept;
        markStepDone(afterStep, u"previous executable kept");
        if (const auto copied = copyDurably(paths.signature, paths.previousSignature); !copied)
            co_return copied;
        markStepDone(afterStep, u"previous signature kept");
    }
    if (QFileInfo::exists(paths.previous)) {
        if (const auto marked = writeDurably(paths.untried, {}); !marked)
            co_return marked;
        markStepDone(afterStep, u"untried marked");
    }

    co_return co_await movePairIntoPlace(paths, afterStep, u"signature replaced",
                                         u"executable replaced");
}

// The same order as an update's: copies of the previous pair are made and synced under the
// download names, the executable's dated now so that the release it replaced is not fetched
// again at the next start; then the signature is renamed into place (the executable does not
// match it until the next step), then the executable. The previous pair stays as it is.
QCoro::Task<Result<void>> restorePreviousBuild(InstallPaths paths, QByteArray publicKeys,
                                               UpdateSettings::StepHook afterStep)
{
    if (!QFileInfo::exists(paths.previous) || !QFileInfo::exists(paths.previousSignature))
        co_return Result<void>::failure(QStringLiteral("There is no previous build"));
    if (const auto verified =
            co_await verifyFileAgainst(paths.previous, paths.previousSignature, publicKeys);
        !verified)
        co_return Result<void>::failure(
            QStringLiteral("The previous build does not verify: %1").arg(verified.error()));

    if (const auto copied =
            copyDurably(paths.previous, paths.download, QDateTime::currentDateTimeUtc());
        !copied)
        co_return copied;
    if (const auto copied = copyDurably(paths.previousSignature, paths.signatureDownload); !copied)
        co_return copied;
    markStepDone(afterStep, u"previous copied");
    co_return co_await movePairIntoPlace(paths, afterStep, u"signature restored",
                                         u"executable restored");
}
