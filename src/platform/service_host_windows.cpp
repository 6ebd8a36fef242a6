#include "platform/service_host.h"

#include "platform/platform_debug.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>

#include <windows.h>

#include <shlobj.h>

namespace platform {

std::optional<QString> serviceDataFolder()
{
    // The machine's application data, shared by every account: where a service that runs
    // as LocalService keeps what it must find again after a restart.
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &path);
    std::optional<QString> folder;
    if (SUCCEEDED(hr) && path)
        folder = QDir::toNativeSeparators(QString::fromWCharArray(path) +
                                          QStringLiteral("/Ardelo/Validator"));
    CoTaskMemFree(path);
    return folder;
}

QString serviceChannelGroup(const QString &fallback)
{
    return fallback;
}

namespace {

// Runs on a thread of the system's: the quit is queued to the application's own.
BOOL WINAPI onConsoleControl(DWORD control)
{
    switch (control) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (auto *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, &QCoreApplication::quit, Qt::QueuedConnection);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void quitOnTerminationRequest()
{
    if (!SetConsoleCtrlHandler(onConsoleControl, TRUE))
        qCWarning(lcPlatform).noquote()
            << "a request to end cannot be heard: SetConsoleCtrlHandler failed with"
            << GetLastError();
}

} // namespace platform
