#include "platform/system_service.h"

#include "platform/platform_debug.h"
#include "platform/service_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

// windows.h first: the other headers build on its types.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winhttp.h>

namespace platform {

namespace {

const wchar_t *serviceNameW()
{
    return reinterpret_cast<const wchar_t *>(systemServiceName);
}

QString systemError(DWORD error)
{
    return QStringLiteral("%1 (error %2)").arg(qt_error_string(int(error))).arg(error);
}

Result<void> failedCall(const char *call)
{
    const DWORD error = GetLastError();
    return Result<void>::failure(
        QStringLiteral("%1: %2").arg(QLatin1String(call), systemError(error)));
}

// A handle of the service control manager's, closed with its scope.
class ServiceHandle
{
public:
    explicit ServiceHandle(SC_HANDLE handle) : m_handle(handle) {}
    ServiceHandle(const ServiceHandle &) = delete;
    ServiceHandle &operator=(const ServiceHandle &) = delete;
    ~ServiceHandle()
    {
        if (m_handle)
            CloseServiceHandle(m_handle);
    }
    SC_HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    SC_HANDLE m_handle;
};

// The service's side of the manager's conversation. The core (Qt's event loop and all its
// objects) runs on the process's main thread, as when the program is started any other
// way; the dispatcher, which holds its calling thread until the service has stopped, runs
// on a thread of its own, and the manager calls ServiceMain and the control handler on
// threads of the dispatcher's. They reach the core only by posting to its event loop.
class ServiceState
{
public:
    // Tells the manager the service's state; pending states count their checkpoint on.
    void report(DWORD state, DWORD waitHintMs = 0)
    {
        const std::lock_guard lock(m_mutex);
        reportLocked(state, waitHintMs);
    }

    // The final report, with the core's exit status.
    void reportStopped(int exitStatus)
    {
        const std::lock_guard lock(m_mutex);
        if (exitStatus != 0) {
            // A failure the manager answers with the failure actions, since the service
            // asks for them on failures without a crash too.
            m_status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
            m_status.dwServiceSpecificExitCode = DWORD(exitStatus);
        }
        reportLocked(SERVICE_STOPPED);
        m_ticking.notify_all();
    }

    // The core's application, once it is made and until it is gone, to post the stop to.
    void setApplication(QCoreApplication *application)
    {
        const std::lock_guard lock(m_mutex);
        m_application = application;
        if (application && m_stopAsked)
            postQuit();
    }

    // A stop, shutdown or preshutdown request: the core's event loop is asked to quit.
    void askToStop()
    {
        const std::lock_guard lock(m_mutex);
        m_stopAsked = true;
        if (m_status.dwCurrentState == SERVICE_STOPPED)
            return;
        // How long a stop takes: the core's objects ending, the validator left running.
        reportLocked(SERVICE_STOP_PENDING, 10000);
        if (m_application)
            postQuit();
    }

    void setHandle(SERVICE_STATUS_HANDLE handle)
    {
        const std::lock_guard lock(m_mutex);
        m_handle = handle;
    }

    // Keeps the checkpoint of a pending state moving, so that a slow start or stop is not
    // taken for a hung one, until the service has stopped.
    void tickWhilePending()
    {
        std::unique_lock lock(m_mutex);
        while (m_status.dwCurrentState != SERVICE_STOPPED) {
            m_ticking.wait_for(lock, std::chrono::seconds(1));
            const DWORD state = m_status.dwCurrentState;
            if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)
                reportLocked(state, m_status.dwWaitHint);
        }
    }

private:
    void postQuit()
    {
        QMetaObject::invokeMethod(m_application, &QCoreApplication::quit, Qt::QueuedConnection);
    }

    void reportLocked(DWORD state, DWORD waitHintMs = 0)
    {
        if (!m_handle)
            return;
        const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
        m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        m_status.dwCurrentState = state;
        // Stops are taken once the core runs; before, its event loop could not hear them.
        m_status.dwControlsAccepted =
            state == SERVICE_RUNNING
                ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN
                : 0;
        m_status.dwCheckPoint = pending ? m_status.dwCheckPoint + 1 : 0;
        m_status.dwWaitHint = pending ? waitHintMs : 0;
        if (!SetServiceStatus(m_handle, &m_status))
            qCWarning(lcPlatform) << "the service's state could not be told to the service "
                                     "control manager:"
                                  << systemError(GetLastError());
    }

    std::mutex m_mutex;
    std::condition_variable m_ticking;
    SERVICE_STATUS_HANDLE m_handle = nullptr;
    SERVICE_STATUS m_status{};
    QCoreApplication *m_application = nullptr;
    bool m_stopAsked = false;
};

ServiceState service;
// Set once: true when the manager called ServiceMain, false when the dispatcher could not
// serve it (the process was not started by the manager, or ServiceMain failed).
std::promise<bool> startedByManager;
std::once_flag startedOnce;
// Set before the start is settled as not by the manager when ServiceMain itself failed: the
// dispatcher then waits on for a service that never reports.
bool controlHandlerFailed = false;

void settleStart(bool byManager)
{
    std::call_once(startedOnce, [byManager] { startedByManager.set_value(byManager); });
}

DWORD WINAPI controlHandler(DWORD control, DWORD, LPVOID, LPVOID)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
        service.askToStop();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, LPWSTR *)
{
    SERVICE_STATUS_HANDLE handle =
        RegisterServiceCtrlHandlerExW(serviceNameW(), controlHandler, nullptr);
    if (!handle) {
        qCCritical(lcPlatform) << "the service's control handler could not be registered:"
                               << systemError(GetLastError());
        controlHandlerFailed = true;
        settleStart(false);
        return;
    }
    service.setHandle(handle);
    // The core's start: the crash traces told of, crypto, the controller and its channel.
    service.report(SERVICE_START_PENDING, 5000);
    settleStart(true);
}

// The core's application as it is made and as it goes, for the stop to be posted to; once
// its event loop runs, the core runs.
void applicationMade()
{
    QCoreApplication *application = QCoreApplication::instance();
    service.setApplication(application);
    QMetaObject::invokeMethod(
        application, [] { service.report(SERVICE_RUNNING); }, Qt::QueuedConnection);
}

void applicationGone()
{
    service.setApplication(nullptr);
}

} // namespace

int runAsSystemService(int argc, char *argv[], int (*core)(int argc, char *argv[]))
{
    DWORD dispatcherError = NO_ERROR;
    std::thread dispatcher([&dispatcherError] {
        SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(serviceNameW()), serviceMain},
                                        {nullptr, nullptr}};
        if (!StartServiceCtrlDispatcherW(table)) {
            dispatcherError = GetLastError();
            settleStart(false);
        }
    });
    const bool byManager = startedByManager.get_future().get();
    if (!byManager) {
        if (controlHandlerFailed) {
            // The dispatcher would wait for ever: the process ends with it still waiting.
            dispatcher.detach();
            std::fputs("ardelo-validator: the service's control handler could not be "
                       "registered\n",
                       stderr);
            return 1;
        }
        dispatcher.join();
        // Started from a console or by a test: the core alone, nobody to report to.
        if (dispatcherError == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
            return core(argc, argv);
        std::fprintf(stderr,
                     "ardelo-validator: the service control manager could not be served: %s\n",
                     qPrintable(systemError(dispatcherError)));
        return 1;
    }
    std::thread ticker([] { service.tickWhilePending(); });
    qAddPreRoutine(applicationMade);
    qAddPostRoutine(applicationGone);
    const int status = core(argc, argv);
    service.reportStopped(status);
    ticker.join();
    dispatcher.join();
    return status;
}

namespace {

// The folder's rights, protected from what its parent would pass on: the system and the
// administrators full control, the service's account LocalService modify (0x1301bf), the
// users read and execute (0x1200a9); passed on to every file and folder inside.
constexpr wchar_t dataFolderRights[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
                                       L"(A;OICI;0x1301bf;;;LS)(A;OICI;0x1200a9;;;BU)";

// Who may do what with the service: the system and the administrators as Windows gives
// them; the interactive users, besides reading its state and settings as any user may,
// start and stop it (RP, WP), which the panel's power button needs; nothing else.
constexpr wchar_t serviceRights[] = L"D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)"
                                    L"(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"
                                    L"(A;;CCLCSWRPWPLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)";

Result<void> setSecurity(const wchar_t *sddl,
                         const std::function<BOOL(PSECURITY_DESCRIPTOR)> &apply, const char *call)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return failedCall("ConvertStringSecurityDescriptorToSecurityDescriptorW");
    const BOOL applied = apply(descriptor);
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    if (!applied) {
        SetLastError(error);
        return failedCall(call);
    }
    return {};
}

Result<void> makeDataFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return Result<void>::failure(QStringLiteral("the folder %1 could not be made").arg(folder));
    const std::wstring path = QDir::toNativeSeparators(folder).toStdWString();
    return setSecurity(
        dataFolderRights,
        [&path](PSECURITY_DESCRIPTOR descriptor) {
            BOOL present = FALSE;
            BOOL defaulted = FALSE;
            PACL dacl = nullptr;
            if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
                return FALSE;
            const DWORD error = SetNamedSecurityInfoW(
                const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                dacl, nullptr);
            SetLastError(error);
            return error == ERROR_SUCCESS ? TRUE : FALSE;
        },
        "SetNamedSecurityInfoW");
}

Result<void> setFailureActions(SC_HANDLE handle)
{
    // Restarted 5 s, 10 s and 30 s after the first, second and later failures; the count
    // begins again after a day without one.
    SC_ACTION actions[] = {
        {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 30000}};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = 24 * 60 * 60;
    failure.cActions = DWORD(std::size(actions));
    failure.lpsaActions = actions;
    if (!ChangeServiceConfig2W(handle, SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
        return failedCall("ChangeServiceConfig2W(SERVICE_CONFIG_FAILURE_ACTIONS)");
    // Also when the service stops with an error of its own, not only when it crashes.
    SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
    if (!ChangeServiceConfig2W(handle, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
        // Every Windows since Vista has the setting; a system without it (Wine) still
        // restarts the service after a crash.
        if (GetLastError() != ERROR_INVALID_LEVEL)
            return failedCall("ChangeServiceConfig2W(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG)");
        std::fprintf(stderr, "ardelo-validator: this system cannot restart the service after a "
                             "failure without a crash\n");
    }
    return {};
}

} // namespace

Result<void> installSystemService(const QString &program)
{
    const auto folder = serviceDataFolder();
    if (!folder)
        return Result<void>::failure(QStringLiteral("the system names no ProgramData folder"));
    if (auto made = makeDataFolder(QDir::fromNativeSeparators(*folder)); !made)
        return Result<void>::failure(
            QStringLiteral("the data folder %1: %2").arg(*folder, made.error()));

    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager)
        return failedCall("OpenSCManagerW (an administrator's right)");
    // Quoted, so that a path with spaces ("Program Files") is not taken for a shorter
    // program with arguments.
    const std::wstring command =
        (u'"' + QDir::toNativeSeparators(program) + QStringLiteral("\" --service")).toStdWString();
    const auto *name = serviceNameW();
    const auto *displayName = reinterpret_cast<const wchar_t *>(systemServiceDisplayName);
    ServiceHandle created(CreateServiceW(manager.get(), name, displayName, SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                         SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                         nullptr, L"NT AUTHORITY\\LocalService", nullptr));
    SC_HANDLE handle = created.get();
    const ServiceHandle existing(!handle && GetLastError() == ERROR_SERVICE_EXISTS
                                     ? OpenServiceW(manager.get(), name, SERVICE_ALL_ACCESS)
                                     : nullptr);
    if (existing) {
        handle = existing.get();
        if (!ChangeServiceConfigW(handle, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr, displayName))
            return failedCall("ChangeServiceConfigW");
    }
    if (!handle)
        return failedCall("CreateServiceW");
    if (auto set = setFailureActions(handle); !set)
        return set;
    return setSecurity(
        serviceRights,
        [handle](PSECURITY_DESCRIPTOR descriptor) {
            return SetServiceObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor);
        },
        "SetServiceObjectSecurity");
}

namespace {

// Asks the service to stop and waits for it to end. The stop is the core's event loop
// quitting, the validator left running: seconds. A service still not stopped after a minute
// is left to end by itself, and said so.
Result<void> stopAndWait(SC_HANDLE handle)
{
    SERVICE_STATUS status{};
    if (!ControlService(handle, SERVICE_CONTROL_STOP, &status) &&
        GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
        return failedCall("ControlService(SERVICE_CONTROL_STOP)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (QueryServiceStatus(handle, &status) && status.dwCurrentState != SERVICE_STOPPED &&
           std::chrono::steady_clock::now() < deadline)
        Sleep(250);
    if (status.dwCurrentState != SERVICE_STOPPED)
        std::fprintf(stderr, "ardelo-validator: the service has not stopped yet\n");
    return {};
}

} // namespace

Result<void> stopSystemService()
{
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return failedCall("OpenSCManagerW");
    const ServiceHandle handle(
        OpenServiceW(manager.get(), serviceNameW(), SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!handle)
        return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST
                   ? Result<void>{}
                   : failedCall("OpenServiceW (an administrator's right)");
    return stopAndWait(handle.get());
}

Result<void> removeSystemService(bool withData)
{
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return failedCall("OpenSCManagerW");
    const ServiceHandle handle(
        OpenServiceW(manager.get(), serviceNameW(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!handle && GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
        return failedCall("OpenServiceW (an administrator's right)");
    if (handle) {
        if (const auto stopped = stopAndWait(handle.get()); !stopped)
            return stopped;
        // One still running is removed anyway, and goes when it ends.
        if (!DeleteService(handle.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
            return failedCall("DeleteService");
    }
    if (withData) {
        if (const auto native = serviceDataFolder()) {
            const QString folder = QDir::fromNativeSeparators(*native);
            if (!QDir(folder).removeRecursively())
                return Result<void>::failure(
                    QStringLiteral("the data folder %1 could not be removed whole (is the "
                                   "validator still running from it?)")
                        .arg(*native));
            QDir().rmdir(QFileInfo(folder).path()); // the maker's folder, when left empty
        }
    }
    return {};
}

std::optional<MachineProxy> machineProxy()
{
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetDefaultProxyConfiguration(&info)) {
        qCWarning(lcPlatform) << "WinHTTP's proxy setting could not be read, going direct:"
                              << systemError(GetLastError());
        return std::nullopt;
    }
    std::optional<MachineProxy> proxy;
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy)
        proxy = MachineProxy{QString::fromWCharArray(info.lpszProxy),
                             info.lpszProxyBypass ? QString::fromWCharArray(info.lpszProxyBypass)
                                                  : QString()};
    GlobalFree(info.lpszProxy);
    GlobalFree(info.lpszProxyBypass);
    return proxy;
}

} // namespace platform
