#include "platform/regular_file.h"

#include "platform/platform.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// What stands at a name in place of a regular file, as a failure names it.
QString kindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("A symbolic link");
    if (S_ISDIR(mode))
        return QStringLiteral("A folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("A FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("A device");
    if (S_ISSOCK(mode))
        return QStringLiteral("A socket");
    return QStringLiteral("A special file");
}

QString inTheFilesPlace(const QString &kind, const QString &shownPath)
{
    return QStringLiteral("%1 is in the file's place: %2")
        .arg(kind, QDir::toNativeSeparators(shownPath));
}

} // namespace

namespace detail {

Result<qintptr> openRegularFile(const NativePath &path, const QString &shownPath, Opening how)
{
    // Non-blocking, so that a FIFO answers at once instead of waiting for its other end;
    // the mode is set back once the file is known to be a regular one.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (how.write)
        flags |= O_CREAT | (how.read ? O_RDWR : O_WRONLY);
    else
        flags |= O_RDONLY;
    // Only a regular file is cut on opening; a FIFO or a device ignores it.
    if (how.truncate)
        flags |= O_TRUNC;
    if (how.append)
        flags |= O_APPEND;
    int fd;
    do
        fd = ::open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        // A link (ELOOP), a folder (EISDIR), a FIFO without a reader (ENXIO): say which.
        struct stat found
        {
        };
        if (error != ENOENT && ::lstat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode))
            return Result<qintptr>::failure(inTheFilesPlace(kindOf(found.st_mode), shownPath));
        return Result<qintptr>::failure(QStringLiteral("%1: %2").arg(
            qt_error_string(error), QDir::toNativeSeparators(shownPath)));
    }
    struct stat opened
    {
    };
    if (::fstat(fd, &opened) != 0) {
        const int error = errno;
        ::close(fd);
        return Result<qintptr>::failure(QStringLiteral("%1: %2").arg(
            qt_error_string(error), QDir::toNativeSeparators(shownPath)));
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(fd);
        return Result<qintptr>::failure(inTheFilesPlace(kindOf(opened.st_mode), shownPath));
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return Result<qintptr>::failure(QStringLiteral("%1: %2").arg(
            qt_error_string(error), QDir::toNativeSeparators(shownPath)));
    }
    return qintptr(fd);
}

} // namespace detail

Result<void> openWithoutFollowing(QFile &file, QIODevice::OpenMode mode)
{
    const auto opened = detail::openRegularFile(nativePath(file.fileName()), file.fileName(),
                                                detail::openingFor(mode));
    if (!opened)
        return Failure(opened.error());
    const int fd = int(*opened);
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Result<void>::failure(
            QStringLiteral("%1: %2").arg(file.errorString(), file.fileName()));
    }
    return {};
}

Result<void> setPermissionsOfOpenFile(QFileDevice &file, QFileDevice::Permissions permissions)
{
    // Qt changes an open file's permissions through its descriptor (fchmod).
    if (!file.setPermissions(permissions))
        return Result<void>::failure(QStringLiteral("%1: %2").arg(
            file.errorString(), QDir::toNativeSeparators(file.fileName())));
    return {};
}

std::optional<QString> specialFileAt(const QString &path)
{
    struct stat found
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &found) != 0 || S_ISREG(found.st_mode))
        return std::nullopt;
    return kindOf(found.st_mode);
}

Result<void> removeSpecialFile(const QString &path)
{
    // The link itself goes, never what it names; a folder only when it is empty: what
    // someone keeps in one is not the panel's to delete.
    const QByteArray name = QFile::encodeName(path);
    struct stat found
    {
    };
    if (::lstat(name.constData(), &found) != 0)
        return errno == ENOENT ? Result<void>()
                               : Result<void>::failure(QStringLiteral("%1: %2").arg(
                                     qt_error_string(errno), QDir::toNativeSeparators(path)));
    if ((S_ISDIR(found.st_mode) ? ::rmdir(name.constData()) : ::unlink(name.constData())) != 0)
        return Result<void>::failure(
            QStringLiteral("%1: %2").arg(qt_error_string(errno), QDir::toNativeSeparators(path)));
    return {};
}

} // namespace platform
