// The control channel as Windows has it: the service's named pipe, with the rights it is
// made with read back from a panel's handle, and a panel mirroring the real controller
// over it (its server control held by the test) and sending it the power button, while a
// client that breaks the protocol is cut off alone; a panel finds the next service when one
// ends, and its power button asks the system to start one while there is none.

#include "control/control_protocol.h"
#include "control/control_server.h"
#include "control/service_client.h"
#include "platform/service_channel.h"
#include "server/server_controller.h"

#include "support/held_server_operations.h"
#include "support/timeouts.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

using namespace fixture;
using namespace std::chrono_literals;

namespace {

// A pipe of this run's own, so that suites and runs never meet.
QString freshPipe()
{
    return u"\\\\.\\pipe\\ArdeloValidator-test-"_qs +
           QUuid::createUuid().toString(QUuid::WithoutBraces);
}

struct Service
{
    Q_DISABLE_COPY_MOVE(Service)
    Service() = default;
    ~Service() { held.finishAll(); }
    HeldServerOperations held;
    ServerController controller{held.control()};
    ControlServer server{controller};
    QString pipe = freshPipe();
};

// The access mask each SID has in the DACL of the pipe `pipe`, as SDDL names its SIDs.
QMap<QString, quint32> grantsOf(const QString &pipe, QString *failure)
{
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t *>(pipe.utf16()), GENERIC_READ | READ_CONTROL, 0,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *failure = u"open: "_qs + qt_error_string(int(GetLastError()));
        return {};
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetSecurityInfo(handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, &dacl, nullptr, &descriptor);
    CloseHandle(handle);
    if (read != ERROR_SUCCESS || !dacl) {
        *failure = u"GetSecurityInfo: "_qs + qt_error_string(int(read));
        return {};
    }
    QMap<QString, quint32> grants;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            continue;
        const auto *ace = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
            grants.insert(u"not an allowing entry"_qs, ace->Header.AceType);
            continue;
        }
        wchar_t *sid = nullptr;
        ConvertSidToStringSidW(const_cast<DWORD *>(&ace->SidStart), &sid);
        grants.insert(QString::fromWCharArray(sid), ace->Mask);
        LocalFree(sid);
    }
    LocalFree(descriptor);
    return grants;
}

} // namespace

class TestControlPipe : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pipeAdmitsTheSystemAdministratorsAndInteractiveUsers()
    {
        Service service;
        const auto listening = service.server.listen(service.pipe);
        QVERIFY2(listening, qPrintable(listening.error()));
        QString failure;
        const auto grants = grantsOf(service.pipe, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // SYSTEM and the administrators everything; interactive users to read and write,
        // not to make instances of the pipe (FILE_APPEND_DATA, 4) that would answer in the
        // service's place; nobody else.
        const QMap<QString, quint32> expected{{u"S-1-5-18"_qs, GENERIC_ALL},
                                              {u"S-1-5-32-544"_qs, GENERIC_ALL},
                                              {u"S-1-5-4"_qs, 0x0012019b}};
        // The system may have mapped the generic right to the pipe's own.
        QCOMPARE(grants.keys(), expected.keys());
        for (const QString &sid : {u"S-1-5-18"_qs, u"S-1-5-32-544"_qs})
            QVERIFY2(grants[sid] == GENERIC_ALL ||
                         (grants[sid] & FILE_ALL_ACCESS) == FILE_ALL_ACCESS,
                     qPrintable(sid));
        QCOMPARE(grants[u"S-1-5-4"_qs], 0x0012019bu);
        QVERIFY(!(grants[u"S-1-5-4"_qs] & FILE_CREATE_PIPE_INSTANCE));
    }

    void secondServiceCannotTakeThePipe()
    {
        Service first;
        QVERIFY(first.server.listen(first.pipe));
        Service second;
        const auto taken = second.server.listen(first.pipe);
        QVERIFY(!taken);
    }

    void panelMirrorsAndDrivesTheController()
    {
        Service service;
        QVERIFY(service.server.listen(service.pipe));
        ServiceClient panel(service.pipe, nullptr, {100ms, 500ms, 10000ms});
        QTRY_VERIFY_WITH_TIMEOUT(panel.reachable(), scaledTimeout(5000));
        // The automatic start, held by the test: the panel sees it busy, then running.
        QTRY_COMPARE_WITH_TIMEOUT(service.held.calls, QStringList{u"start"_qs},
                                  scaledTimeout(5000));
        QTRY_VERIFY_WITH_TIMEOUT(panel.busy(), scaledTimeout(5000));
        service.held.finishNext(true);
        QTRY_VERIFY_WITH_TIMEOUT(panel.running() && !panel.busy(), scaledTimeout(5000));

        // The power button from the panel: the service stops.
        panel.pressPower();
        QTRY_COMPARE_WITH_TIMEOUT(service.held.calls, (QStringList{u"start"_qs, u"stop"_qs}),
                                  scaledTimeout(5000));
        service.held.finishNext(true);
        QTRY_VERIFY_WITH_TIMEOUT(!panel.running() && !panel.busy(), scaledTimeout(5000));

        // A client that sends what is no request is cut off; the panel goes on.
        QLocalSocket raw;
        QVERIFY(platform::openServiceChannel(raw, service.pipe));
        // Its snapshot first, as for any panel.
        QTRY_VERIFY_WITH_TIMEOUT(raw.bytesAvailable() > 0, scaledTimeout(5000));
        QCOMPARE(service.server.clientCount(), 2);
        raw.write("{\"type\":\"stop\",\"id\":1}\n");
        QTRY_VERIFY_WITH_TIMEOUT(raw.state() == QLocalSocket::UnconnectedState,
                                 scaledTimeout(5000));
        QTRY_COMPARE_WITH_TIMEOUT(service.server.clientCount(), 1, scaledTimeout(5000));
        QVERIFY(panel.reachable());
        panel.pressPower();
        QTRY_COMPARE_WITH_TIMEOUT(service.held.calls.size(), 3, scaledTimeout(5000));
        QCOMPARE(service.held.calls.last(), u"start"_qs);
    }

    void powerWhileUnreachableAsksForTheService()
    {
        // No service in this prefix: the system's answer to the start is the operator's.
        QVERIFY(!platform::serviceRegistered());
        ServiceClient panel(freshPipe(), nullptr, {100ms, 500ms, 10000ms});
        QVERIFY(!panel.reachable());
        QSignalSpy notices(&panel, &ControllerFace::noticeRaised);
        panel.pressPower();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].value<NoticeKind>(), NoticeKind::Error);
        const QString text = notices[0][1].toString();
        QVERIFY2(text.startsWith(u"No se pudo iniciar el servicio del validador: "_qs),
                 qPrintable(text));
    }

    void panelReconnectsToTheNextService()
    {
        const QString pipe = freshPipe();
        auto first = std::make_unique<Service>();
        first->pipe = pipe;
        QVERIFY(first->server.listen(pipe));
        ServiceClient panel(pipe, nullptr, {100ms, 500ms, 10000ms});
        QTRY_VERIFY_WITH_TIMEOUT(panel.reachable(), scaledTimeout(5000));
        first.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!panel.reachable(), scaledTimeout(5000));
        Service second;
        QVERIFY(second.server.listen(pipe));
        QTRY_VERIFY_WITH_TIMEOUT(panel.reachable(), scaledTimeout(5000));
    }
};

QTEST_GUILESS_MAIN(TestControlPipe)
#include "test_control_pipe.moc"
