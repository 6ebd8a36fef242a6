#include "app/service_main.h"

#include "control/control_server.h"
#include "install/signature.h"
#include "log/crash_trace.h"
#include "platform/service_channel.h"
#include "platform/service_host.h"
#include "server/server_controller.h"
#include "validator/server_files.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <QCoroTask>

namespace {

// What the service did and was told, for the system's journal (its standard error): with
// nobody at a window, the notices the panel would show go here.
Q_LOGGING_CATEGORY(lcService, "ardelo.service", QtInfoMsg)

} // namespace

int runService(int argc, char *argv[])
{
    // No window system is reached: a service has no display, and needs none.
    QCoreApplication app(argc, argv);
    platform::quitOnTerminationRequest();
    // Before any path is asked for: the crash traces, the log and the validator all live in
    // the machine's folder, not in a user's Documents.
    useDataFolderOf(DataFolderOwner::Service);
    traceFatalFaults();
    QCoro::waitFor(recordEarlierCrashes());
    // Without working crypto no download could be verified; better not to run at all.
    if (!initCrypto()) {
        qCCritical(lcService) << "the signature library could not be initialised";
        return 1;
    }
    if (const auto folder = serverDataFolder())
        qCInfo(lcService).noquote() << "supervising the validator in" << *folder;

    // The same state and actions as behind the panel's window; its automatic start comes
    // shortly after, as at the panel's launch.
    ServerController controller;
    QObject::connect(&controller, &ServerController::noticeRaised, &controller,
                     [](NoticeKind kind, const QString &text) {
                         if (kind == NoticeKind::Error)
                             qCWarning(lcService).noquote() << text;
                         else
                             qCInfo(lcService).noquote() << text;
                     });
    // The panels on the machine draw it and press its buttons through the channel. Without
    // one the door still opens: the service goes on supervising, and says why no panel
    // can reach it.
    ControlServer channel(controller, nullptr,
                          platform::serviceChannelGroup(platform::serviceGroup));
    const QString channelName = platform::serviceChannel();
    if (const auto listening = channel.listen(channelName); !listening)
        qCCritical(lcService).noquote()
            << "no panel can reach the service at" << channelName << "-" << listening.error();
    else
        qCInfo(lcService).noquote() << "panels reach the service at" << channelName;

    const int status = app.exec();
    // The controller goes with the application and leaves the validator it started running:
    // a stop of the service is no stop of the door.
    qCInfo(lcService) << "ending; the validator keeps running";
    return status;
}
