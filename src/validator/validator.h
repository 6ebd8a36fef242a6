#pragma once

// What the panel relies on of the validator server it installs and runs.

#include <QString>

namespace validator {

inline const QString executableName = QStringLiteral("Kestavo.exe");
inline constexpr int port = 5001;
inline const QString localConfigUrl = QStringLiteral("http://localhost:5001/config");

// Names inside the data folder.
inline const QString dataFolderName = QStringLiteral("ardelo");
inline const QString logFolderName = QStringLiteral("logs");
inline const QString logFileName = QStringLiteral("Kestavo.log");
// What a fatal fault of the panel leaves for the next start to tell of.
inline const QString crashFolderName = QStringLiteral("crash");

// Paths on the update service.
inline const QString lastUpdatePath = QStringLiteral("/validator/lastUpdate.txt");
inline const QString downloadPath = QStringLiteral("/validator/KestavoWindows");
inline const QString signaturePath = QStringLiteral("/validator/KestavoWindows.minisig");
// The same build in fewer bytes, each optional: zstd-compressed whole, and as a zstd patch
// from an older build, named by that build's SHA-256 in lower-case hex.
inline const QString compressedPath = QStringLiteral("/validator/KestavoWindows.zst");
inline QString patchPath(const QString &referenceSha256)
{
    return QStringLiteral("/validator/patches/%1.zst").arg(referenceSha256);
}
// The file name that the maker's signature must name in its trusted comment.
inline const QString signedFileName = QStringLiteral("KestavoWindows");

} // namespace validator
