#include "platform/platform.h"

#include "platform/process_runner.h"

#include <QDir>
#include <QFileDevice>

#include <algorithm>
#include <io.h>
#include <shlobj.h>
#include <windows.h>

namespace platform {

QString systemFontFace(const QString &family)
{
    // GDI's font mapper, asked for the family, names the face it picks: the substitute of
    // an alias, or the closest installed face.
    LOGFONTW request{};
    request.lfCharSet = DEFAULT_CHARSET;
    const std::wstring name = family.left(LF_FACESIZE - 1).toStdWString();
    std::copy(name.begin(), name.end(), request.lfFaceName);
    QString face;
    if (HFONT font = CreateFontIndirectW(&request)) {
        if (HDC dc = CreateCompatibleDC(nullptr)) {
            const HGDIOBJ old = SelectObject(dc, font);
            wchar_t buffer[LF_FACESIZE] = {};
            if (GetTextFaceW(dc, LF_FACESIZE, buffer) > 0)
                face = QString::fromWCharArray(buffer);
            SelectObject(dc, old);
            DeleteDC(dc);
        }
        DeleteObject(font);
    }
    return face.isEmpty() ? family : face;
}

std::optional<QString> documentsFolder()
{
    // The known folder as the shell resolves it for this user, redirection included.
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &path);
    std::optional<QString> folder;
    if (SUCCEEDED(hr) && path)
        folder = QDir::toNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path);
    return folder;
}

QCoro::Task<void> killProcessesNamed(const QString &imageName)
{
    const QStringList arguments{QStringLiteral("/IM"), imageName, QStringLiteral("/F")};
    co_await runTool(QStringLiteral("taskkill"), arguments);
}

QCoro::Task<void> grantEveryoneReadExecute(const QString &path)
{
    // *S-1-1-0 names the Everyone group whatever the system's language; :r replaces any
    // explicit grant it had, so it keeps read and execute and nothing more.
    const QStringList arguments{QDir::toNativeSeparators(path), QStringLiteral("/grant:r"),
                                QStringLiteral("*S-1-1-0:(RX)")};
    co_await runTool(QStringLiteral("icacls"), arguments);
}

bool syncFileToDisk(QFileDevice &file, QString *error)
{
    if (file.flush()) {
        const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
        if (handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle))
            return true;
    }
    if (error)
        *error = QStringLiteral("%1: error %2").arg(file.fileName()).arg(GetLastError());
    return false;
}

void startWritingToDisk(QFileDevice &, qint64, qint64)
{
    // Windows has no call that starts writing a range back without waiting for it;
    // FlushFileBuffers in syncFileToDisk does all of it.
}

bool replaceFileDurably(const QString &from, const QString &to, QString *error)
{
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    if (MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (error)
        *error = QStringLiteral("%1: error %2").arg(to).arg(GetLastError());
    return false;
}

} // namespace platform
