#pragma once

// Appending to a file that no handle is kept on between writes, and the moves of its
// rotation: the log's side of the operating system.

#include "base/result.h"

#include <QByteArrayView>
#include <QString>

#include <span>
#include <string>

namespace platform {

// A path in the form the system's calls take it, made once so that a write does not
// convert it again.
#ifdef Q_OS_WIN
using NativePath = std::wstring;
#else
using NativePath = std::string;
#endif
NativePath nativePath(const QString &path);

// A file opened for one append and closed again: the file may be deleted, moved or rotated
// by anyone between two of them, and the next one finds whatever is at the path then.
// Failures carry the system's own reason and the path, such as "No space left on device:
// /home/a/Documents/ardelo/logs/Kestavo.log".
class AppendFile final
{
    Q_DISABLE_COPY_MOVE(AppendFile)
public:
    AppendFile() = default;
    ~AppendFile() { close(); }

    // Opens `path` for appending, creating the file when it is missing but not its folder.
    // `shownPath` is what failures name.
    Result<void> open(const NativePath &path, const QString &shownPath);
    // The size of the file opened.
    Result<qint64> size() const;
    // Writes the pieces, in order, at the end of the file, as one append. Where only a part
    // of them could be written (a disk that filled up meanwhile), the file is cut back to
    // where it ended before, so that it never keeps a piece of what failed.
    Result<void> append(std::span<const QByteArrayView> pieces);
    void close();

private:
    qintptr m_handle = -1;
    QString m_shownPath;
};

// Moves `from` over `to`, replacing a file there. A missing `from` is nothing to move and
// succeeds.
Result<void> moveReplacing(const QString &from, const QString &to);

// Deletes the file at `path`; one that is not there already succeeds.
Result<void> removeFileIfPresent(const QString &path);

} // namespace platform
