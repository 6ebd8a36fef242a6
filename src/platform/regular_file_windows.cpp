#include "platform/regular_file.h"

#include "platform/platform.h"

#include <QDir>
#include <QFile>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace platform {

namespace {

QString inTheFilesPlace(const QString &kind, const QString &shownPath)
{
    return QStringLiteral("%1 is in the file's place: %2")
        .arg(kind, QDir::toNativeSeparators(shownPath));
}

QString systemFailure(DWORD error, const QString &shownPath)
{
    return QStringLiteral("%1: %2").arg(qt_error_string(int(error)),
                                        QDir::toNativeSeparators(shownPath));
}

// What the attributes of a name say stands there in place of a regular file, or nothing.
std::optional<QString> kindOf(DWORD attributes)
{
    // A symbolic link or a junction is a reparse point, whether it names a file or a folder.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return QStringLiteral("A link");
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return QStringLiteral("A folder");
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return QStringLiteral("A device");
    return std::nullopt;
}

} // namespace

namespace detail {

Result<qintptr> openRegularFile(const NativePath &path, const QString &shownPath, Opening how)
{
    // The reparse point itself is opened, not what it names; one found is refused before
    // anything is read or written, and only then is the file cut to nothing when asked.
    const DWORD access = how.write ? GENERIC_WRITE | (how.read ? GENERIC_READ : 0) : GENERIC_READ;
    const DWORD share =
        FILE_SHARE_READ | FILE_SHARE_WRITE | (how.shareDeleting ? FILE_SHARE_DELETE : 0);
    const HANDLE handle =
        CreateFileW(path.c_str(), access, share, nullptr, how.write ? OPEN_ALWAYS : OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A folder cannot be opened as a file at all: say so rather than "Access denied".
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES)
            if (const auto kind = kindOf(attributes))
                return Result<qintptr>::failure(inTheFilesPlace(*kind, shownPath));
        return Result<qintptr>::failure(systemFailure(error, shownPath));
    }
    const auto refuse = [&](const QString &failure) {
        CloseHandle(handle);
        return Result<qintptr>::failure(failure);
    };
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information))
        return refuse(systemFailure(GetLastError(), shownPath));
    if (const auto kind = kindOf(information.dwFileAttributes))
        return refuse(inTheFilesPlace(*kind, shownPath));
    // A name that leads to a device, a console or a pipe rather than to a file on a disk.
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return refuse(inTheFilesPlace(QStringLiteral("A device"), shownPath));
    if (how.truncate && !SetEndOfFile(handle))
        return refuse(systemFailure(GetLastError(), shownPath));
    return reinterpret_cast<qintptr>(handle);
}

} // namespace detail

Result<void> openWithoutFollowing(QFile &file, QIODevice::OpenMode mode)
{
    const auto opened = detail::openRegularFile(nativePath(file.fileName()), file.fileName(),
                                                detail::openingFor(mode));
    if (!opened)
        return Failure(opened.error());
    const auto handle = reinterpret_cast<HANDLE>(*opened);
    int flags = _O_BINARY | (mode.testFlag(QIODevice::Append) ? _O_APPEND : 0);
    if (!mode.testFlag(QIODevice::WriteOnly))
        flags |= _O_RDONLY;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        CloseHandle(handle);
        return Result<void>::failure(
            QStringLiteral("Cannot open %1").arg(QDir::toNativeSeparators(file.fileName())));
    }
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        return Result<void>::failure(QStringLiteral("%1: %2").arg(
            file.errorString(), QDir::toNativeSeparators(file.fileName())));
    }
    return {};
}

Result<void> setPermissionsOfOpenFile(QFileDevice &, QFileDevice::Permissions)
{
    return {};
}

std::optional<QString> specialFileAt(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(nativePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return std::nullopt;
    return kindOf(attributes);
}

Result<void> removeSpecialFile(const QString &path)
{
    // A link to a folder and a junction are folders by their attributes and go as folders
    // do: the link itself, never what it names. A real folder only goes when it is empty.
    const NativePath name = nativePath(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {};
        return Result<void>::failure(systemFailure(error, path));
    }
    const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(name.c_str())
                                                                 : DeleteFileW(name.c_str());
    if (!removed)
        return Result<void>::failure(systemFailure(GetLastError(), path));
    return {};
}

} // namespace platform
