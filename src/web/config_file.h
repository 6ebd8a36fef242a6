#pragma once

// Which configuration files the panel hands to the desktop's opener. The path comes from
// whatever answers on the validator's port, and the opener runs what it is given when it is
// a program, a script or a shortcut, or reaches out to another host for a network path: so
// only a plain local file of a configuration type is opened.

#include <QString>
#include <QStringList>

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
// configuration file: absolute, local (no network or device path, no URL), of one of the
// configuration types. Looks at the text alone, so it never waits on a network share.
std::optional<QString> configPathTextFault(const QString &path, PathStyle style);

// The rule that `path` breaks as a configuration file to be opened, or nothing: first the
// text's rules, then, only when they hold, that the file exists, is a regular file and is
// neither a link nor a program (the platform's file kinds).
std::optional<QString> configFileFault(const QString &path);
