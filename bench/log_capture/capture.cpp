// The panel's capture alone, in a process of its own, so that its processor time is read
// from outside like any other capturer's: launches PROGRAM in WORKDIR with its output
// routed into LOG as the panel routes the validator's, and exits once it has ended.
//   bench_capture PROGRAM WORKDIR LOG

#include "server/server_process.h"

#include <QCoreApplication>

#include <QCoroTask>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: bench_capture PROGRAM WORKDIR LOG\n");
        return 2;
    }
    LaunchedServerHandle launched;
    QString failure;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        const auto launch =
            co_await launchServerProcess(arguments.at(1), arguments.at(2), arguments.at(3));
        if (launch)
            launched = *launch;
        else
            failure = launch.error();
    }());
    if (!launched) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    // Told once the program has ended and its last output is in the log.
    QObject::connect(launched.get(), &LaunchedServer::ended, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (launched->hasEnded())
        return 0;
    return app.exec();
}
