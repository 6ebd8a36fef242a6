#pragma once

// The one opener of the files that the panel keeps in its data folder, shared by the
// platform's units: what may be found at such a name is a regular file of that very name.
// Nothing at it is followed (a symbolic link; on Windows, any reparse point), and a folder,
// a FIFO, a device or any other special file fails the open at once, before anything is
// read, written or cut: the panel's event loop never waits on a FIFO for a reader.

#include "base/result.h"
#include "platform/append_file.h"

#include <QIODevice>
#include <QString>

namespace platform::detail {

struct Opening
{
    bool write = true;          // to write, making the file when missing; else only to read
    bool read = false;          // also to read, when writing
    bool truncate = false;      // cut to nothing, once the file is known to be a regular one
    bool append = false;        // every write at the end (Unix; Windows writes at an offset)
    bool shareDeleting = false; // Windows: others may delete or rename it while it is open
};

// The opening that a QFile's `mode` asks for.
inline Opening openingFor(QIODevice::OpenMode mode)
{
    return {.write = mode.testFlag(QIODevice::WriteOnly),
            .read = mode.testFlag(QIODevice::ReadOnly),
            .truncate = mode.testFlag(QIODevice::Truncate),
            .append = mode.testFlag(QIODevice::Append)};
}

// Opens `path`, which failures name as `shownPath`. The handle is the system's own, a
// descriptor on Unix and a HANDLE on Windows, in blocking mode; the caller closes it.
Result<qintptr> openRegularFile(const NativePath &path, const QString &shownPath, Opening how);

} // namespace platform::detail
