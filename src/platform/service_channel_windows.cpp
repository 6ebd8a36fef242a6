#include "platform/service_channel.h"

#include "platform/platform_debug.h"

#include <QLocalSocket>
#include <QWinEventNotifier>

#include <windows.h>

#include <sddl.h>

namespace platform {

namespace {

const wchar_t serviceName[] = L"ArdeloValidator";

// The system and the administrators may do anything with the pipe; users logged on
// interactively may read and write it, but not make instances of their own (the right that
// FILE_APPEND_DATA stands for on a pipe), which would let them answer in the service's
// place.
const wchar_t channelSecurity[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x0012019b;;;IU)";
// What a panel asks of the pipe: to read and write it, and no more.
constexpr DWORD channelClientAccess =
    GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD pipeBufferBytes = 64 * 1024;

QString errorText(DWORD error)
{
    return qt_error_string(int(error));
}

class PipeChannelListener final : public ServiceChannelListener
{
public:
    ~PipeChannelListener() override
    {
        abandonPending();
        if (m_security)
            LocalFree(m_security);
    }

    Result<void> listen(const QString &channel) override
    {
        if (!m_security && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                               channelSecurity, SDDL_REVISION_1, &m_security, nullptr))
            return Result<void>::failure(QStringLiteral("the channel's DACL cannot be made: %1")
                                             .arg(errorText(GetLastError())));
        m_name = channel;
        // Asked first as well: the first instance's flag is the system's guard, and Wine,
        // for one, does not keep it.
        if (WaitNamedPipeW(reinterpret_cast<const wchar_t *>(m_name.utf16()), 1) ||
            GetLastError() != ERROR_FILE_NOT_FOUND)
            return Result<void>::failure(
                QStringLiteral("another program holds the pipe %1").arg(m_name));
        return awaitNext(true);
    }

private:
    // Makes an instance of the pipe and waits for a panel on it; the first instance also
    // claims the name, so that nobody else's pipe of that name can already be there.
    Result<void> awaitNext(bool first)
    {
        SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), m_security, FALSE};
        const HANDLE pipe = CreateNamedPipeW(
            reinterpret_cast<const wchar_t *>(m_name.utf16()),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, pipeBufferBytes, pipeBufferBytes, 0, &attributes);
        if (pipe == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            return Result<void>::failure(
                first && error == ERROR_ACCESS_DENIED
                    ? QStringLiteral("another program holds the pipe %1").arg(m_name)
                    : QStringLiteral("cannot make the pipe %1: %2").arg(m_name, errorText(error)));
        }
        m_pending = pipe;
        m_overlapped = {};
        if (!m_event)
            m_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ResetEvent(m_event);
        m_overlapped.hEvent = m_event;
        if (ConnectNamedPipe(pipe, &m_overlapped)) {
            handOver();
            return {};
        }
        switch (GetLastError()) {
        case ERROR_PIPE_CONNECTED:
            handOver();
            return {};
        case ERROR_IO_PENDING:
            if (!m_notifier) {
                m_notifier = new QWinEventNotifier(m_event, this);
                connect(m_notifier, &QWinEventNotifier::activated, this, [this] {
                    DWORD ignored = 0;
                    if (GetOverlappedResult(m_pending, &m_overlapped, &ignored, FALSE))
                        return handOver();
                    qCWarning(lcPlatform)
                        << "a panel's connection to the pipe failed:" << errorText(GetLastError());
                    CloseHandle(m_pending);
                    m_pending = INVALID_HANDLE_VALUE;
                    next();
                });
            }
            m_notifier->setEnabled(true);
            return {};
        default: {
            const DWORD error = GetLastError();
            CloseHandle(pipe);
            m_pending = INVALID_HANDLE_VALUE;
            return Result<void>::failure(
                QStringLiteral("cannot wait on the pipe %1: %2").arg(m_name, errorText(error)));
        }
        }
    }

    void handOver()
    {
        const HANDLE pipe = m_pending;
        m_pending = INVALID_HANDLE_VALUE;
        auto *connection = new QLocalSocket;
        if (connection->setSocketDescriptor(qintptr(pipe), QLocalSocket::ConnectedState,
                                            QIODevice::ReadWrite))
            Q_EMIT admitted(connection);
        else {
            Q_EMIT refused(connection->errorString());
            delete connection;
            CloseHandle(pipe);
        }
        next();
    }

    // The next instance, for the next panel. Only its own failure (the system out of
    // handles) keeps the channel shut until the service is started again.
    void next()
    {
        if (m_notifier)
            m_notifier->setEnabled(false);
        if (const auto waiting = awaitNext(false); !waiting)
            qCCritical(lcPlatform)
                << "the control channel takes no more panels:" << waiting.error();
    }

    void abandonPending()
    {
        if (m_notifier)
            m_notifier->setEnabled(false);
        if (m_pending != INVALID_HANDLE_VALUE) {
            CancelIoEx(m_pending, &m_overlapped);
            DWORD ignored = 0;
            GetOverlappedResult(m_pending, &m_overlapped, &ignored, TRUE);
            CloseHandle(m_pending);
            m_pending = INVALID_HANDLE_VALUE;
        }
        if (m_event)
            CloseHandle(m_event);
        m_event = nullptr;
    }

    QString m_name;
    PSECURITY_DESCRIPTOR m_security = nullptr;
    HANDLE m_pending = INVALID_HANDLE_VALUE;
    HANDLE m_event = nullptr;
    OVERLAPPED m_overlapped{};
    QWinEventNotifier *m_notifier = nullptr;
};

// The service control manager's handle and the service's, closed when done.
struct ServiceHandles
{
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    ~ServiceHandles()
    {
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
    }
};

} // namespace

bool serviceRegistered()
{
    ServiceHandles handles;
    handles.manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!handles.manager) {
        qCWarning(lcPlatform) << "the service control manager cannot be asked:"
                              << errorText(GetLastError());
        return false;
    }
    handles.service = OpenServiceW(handles.manager, serviceName, SERVICE_QUERY_STATUS);
    // Refused is there too: only its absence says no.
    return handles.service || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
}

Result<void> startService()
{
    const auto failed = [](DWORD error) {
        qCWarning(lcPlatform) << "the validator's service cannot be started:" << errorText(error);
        return Result<void>::failure(
            QStringLiteral("No se pudo iniciar el servicio del validador: %1")
                .arg(errorText(error)));
    };
    ServiceHandles handles;
    handles.manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!handles.manager)
        return failed(GetLastError());
    handles.service = OpenServiceW(handles.manager, serviceName, SERVICE_START);
    if (!handles.service)
        return failed(GetLastError());
    if (!StartServiceW(handles.service, 0, nullptr) &&
        GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
        return failed(GetLastError());
    return {};
}

Result<void> openServiceChannel(QLocalSocket &socket, const QString &channel)
{
    const HANDLE pipe =
        CreateFileW(reinterpret_cast<const wchar_t *>(channel.utf16()), channelClientAccess, 0,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return Result<void>::failure(
            QStringLiteral("cannot open %1: %2").arg(channel, errorText(GetLastError())));
    if (!socket.setSocketDescriptor(qintptr(pipe), QLocalSocket::ConnectedState,
                                    QIODevice::ReadWrite)) {
        CloseHandle(pipe);
        return Result<void>::failure(
            QStringLiteral("cannot use %1: %2").arg(channel, socket.errorString()));
    }
    return {};
}

std::unique_ptr<ServiceChannelListener> ServiceChannelListener::make(const QString &)
{
    return std::make_unique<PipeChannelListener>();
}

} // namespace platform
