#include "platform/append_file.h"

#include "platform/regular_file.h"

#include <QDir>
#include <QFile>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

namespace {

// The system's reason for the last failed call; Qt's unbuffered writes may report only
// "Unknown error" for a full disk, which would leave a gap in the log unexplained.
QString failureText(int error, const QString &path)
{
    return QStringLiteral("%1: %2").arg(qt_error_string(error), QDir::toNativeSeparators(path));
}

} // namespace

NativePath nativePath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

Result<void> AppendFile::open(const NativePath &path, const QString &shownPath)
{
    close();
    m_shownPath = shownPath;
    // Never through a link planted at the log's name, which would send it elsewhere, and
    // never into a FIFO that would hold the record, and the panel, until someone reads it.
    const auto opened = detail::openRegularFile(path, shownPath, {.append = true});
    if (!opened)
        return Failure(opened.error());
    m_handle = *opened;
    return {};
}

Result<qint64> AppendFile::size() const
{
    struct stat status;
    if (::fstat(int(m_handle), &status) != 0)
        return Result<qint64>::failure(failureText(errno, m_shownPath));
    return qint64(status.st_size);
}

Result<void> AppendFile::append(std::span<const QByteArrayView> pieces)
{
    // One writev for the whole record, so that it reaches the file as one append however
    // many pieces it is made of, and without copying a large chunk into one buffer first.
    std::array<iovec, 8> vectors{};
    size_t count = 0;
    qint64 left = 0;
    Q_ASSERT(pieces.size() <= vectors.size());
    for (const QByteArrayView piece : pieces) {
        if (piece.isEmpty())
            continue;
        vectors[count++] = {const_cast<char *>(piece.data()), size_t(piece.size())};
        left += piece.size();
    }
    iovec *next = vectors.data();
    qint64 wrote = 0;
    while (left > 0) {
        const ssize_t written = ::writev(int(m_handle), next, int(count - (next - vectors.data())));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : ENOSPC;
            QString text = failureText(error, m_shownPath);
            const auto end = wrote > 0 ? size() : Result<qint64>(0);
            if (wrote > 0 && (!end || ::ftruncate(int(m_handle), *end - wrote) != 0))
                text += QStringLiteral(" (a part of the record stays in the file)");
            return Result<void>::failure(text);
        }
        wrote += written;
        left -= written;
        // Past the pieces written whole, into the one written in part.
        auto done = size_t(written);
        while (done > 0 && done >= next->iov_len)
            done -= next++->iov_len;
        if (done > 0) {
            next->iov_base = static_cast<char *>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    return {};
}

void AppendFile::close()
{
    if (m_handle >= 0)
        ::close(int(m_handle));
    m_handle = -1;
}

Result<void> moveReplacing(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ||
        errno == ENOENT)
        return {};
    return Result<void>::failure(failureText(errno, to));
}

Result<void> removeFileIfPresent(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return {};
    return Result<void>::failure(failureText(errno, path));
}

} // namespace platform
