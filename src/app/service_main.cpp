#include "app/service_main.h"

#include "install/signature.h"
#include "log/crash_trace.h"
#include "server/server_controller.h"

#include <QCoreApplication>

// Stand-in until the service core lands: the controller alone, in its own event loop.
int runService(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    traceFatalFaults();
    QCoro::waitFor(recordEarlierCrashes());
    if (!initCrypto()) {
        qCritical("the signature library could not be initialised");
        return 1;
    }
    ServerController controller;
    return app.exec();
}
