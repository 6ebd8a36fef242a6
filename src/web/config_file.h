#pragma once

// Which configuration files the panel hands to the desktop's opener. The path comes from
// whatever answers on the validator's port, and the opener runs what it is given when it is
// a program, a script or a shortcut, or reaches out to another host for a network path: so
// only a plain local file of a configuration type is opened.

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// How a system spells paths: a Windows path has drives, backslashes, network and device
// paths; a POSIX path is absolute when it begins with "/", and a backslash is a character.
enum class PathStyle
{
    Posix,
    Windows
};

// The style of the system the panel runs on.
PathStyle nativePathStyle();

// The types a configuration file may have, lower-case and without the dot.
const QStringList &configFileTypes();

// The rule that the text of `path` breaks, read in `style`, or nothing when it may name a
// configuration file: absolute, local (no network or device path, no URL), without "." or
// ".." among its names, of one of the configuration types. Looks at the text alone, so it
// never waits on a network share.
std::optional<QString> configPathTextFault(const QString &path, PathStyle style);

// The system's final name of a file (platform::finalPathOf) as a path the text rules read:
// Windows' "\\?\C:\x" is C:\x and "\\?\UNC\host\share\x" is \\host\share\x; any other raw
// name stays as it is, a device path.
QString ordinaryFinalPath(const QString &finalPath, PathStyle style);

// The rule that `path` breaks as a configuration file to be opened, or nothing: first the
// text's rules, then, only when they hold, that the file exists, is a regular file and is
// neither a link nor a program (the platform's file kinds); then the same rules again for
// the path that the system resolves it to, every folder link and junction on the way
// followed, and that this lies on a volume of this machine, not a network share. May wait
// as long as the file system does (a share that does not answer): see configFileFaultWithin.
std::optional<QString> configFileFault(const QString &path);

// configFileFault on one of the checks' own threads, so that a file system that does not
// answer never holds up the caller's event loop, and bounded: a check that has not ended
// after `bound` is a fault of its own. The check left running then ends by itself whenever
// the system lets it, and its answer is dropped.
QCoro::Task<std::optional<QString>> configFileFaultWithin(QString path,
                                                          std::chrono::milliseconds bound);
