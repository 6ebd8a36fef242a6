#include "platform/append_file.h"

#include "platform/regular_file.h"

#include <QByteArray>
#include <QDir>

#include <windows.h>

namespace platform {

namespace {

QString failureText(DWORD error, const QString &path)
{
    return QStringLiteral("%1: %2").arg(qt_error_string(int(error)),
                                        QDir::toNativeSeparators(path));
}

} // namespace

NativePath nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

Result<void> AppendFile::open(const NativePath &path, const QString &shownPath)
{
    close();
    m_shownPath = shownPath;
    // Shared for deleting and renaming too, so that another program may rotate or remove
    // the log while a record is being written. A link planted at the log's name is opened
    // itself, not followed, and refused, as is a folder or a device there.
    const auto opened = detail::openRegularFile(path, shownPath, {.shareDeleting = true});
    if (!opened)
        return Failure(opened.error());
    m_handle = *opened;
    return {};
}

Result<qint64> AppendFile::size() const
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(m_handle), &size))
        return Result<qint64>::failure(failureText(GetLastError(), m_shownPath));
    return qint64(size.QuadPart);
}

Result<void> AppendFile::append(std::span<const QByteArrayView> pieces)
{
    // Windows has no gathering write for ordinary files: one buffer, one write at the end.
    QByteArray record;
    qsizetype total = 0;
    for (const QByteArrayView piece : pieces)
        total += piece.size();
    record.reserve(total);
    for (const QByteArrayView piece : pieces)
        record.append(piece);
    const HANDLE handle = reinterpret_cast<HANDLE>(m_handle);
    qsizetype done = 0;
    while (done < record.size()) {
        // Both offsets at all ones: written at the end of the file, wherever that is now.
        OVERLAPPED atEnd{};
        atEnd.Offset = 0xFFFFFFFF;
        atEnd.OffsetHigh = 0xFFFFFFFF;
        DWORD written = 0;
        const DWORD part = DWORD(std::min<qsizetype>(record.size() - done, 1 << 30));
        if (!WriteFile(handle, record.constData() + done, part, &written, &atEnd) || written == 0) {
            const DWORD error = written == 0 && GetLastError() == ERROR_SUCCESS
                                    ? DWORD(ERROR_DISK_FULL)
                                    : GetLastError();
            QString text = failureText(error, m_shownPath);
            // Cut back to where the file ended before this record.
            const auto end = done > 0 ? size() : Result<qint64>(0);
            LARGE_INTEGER cut;
            cut.QuadPart = end ? *end - done : 0;
            if (done > 0 && !(end && SetFilePointerEx(handle, cut, nullptr, FILE_BEGIN) &&
                              SetEndOfFile(handle)))
                text += QStringLiteral(" (a part of the record stays in the file)");
            return Result<void>::failure(text);
        }
        done += written;
    }
    return {};
}

void AppendFile::close()
{
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
}

Result<void> moveReplacing(const QString &from, const QString &to)
{
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return {};
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND)
        return {};
    return Result<void>::failure(failureText(error, to));
}

Result<void> removeFileIfPresent(const QString &path)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    if (DeleteFileW(name.c_str()))
        return {};
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND)
        return {};
    return Result<void>::failure(failureText(error, path));
}

} // namespace platform
