// The panel's capture alone, in a process of its own, so that its processor time is read
// from outside like any other capturer's: launches PROGRAM in WORKDIR with its output
// routed into LOG as the panel routes the validator's, and exits once it has ended.
//   bench_capture PROGRAM WORKDIR LOG

#include "utils/server/server_process.h"

#include <QCoreApplication>
#include <QTimer>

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
    QString failure;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        const auto launched =
            co_await launchServerProcess(arguments.at(1), arguments.at(2), arguments.at(3));
        if (!launched)
            failure = launched.error();
    }());
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    // Looked at rarely, so that the look costs nothing beside the capture.
    QTimer ended;
    QObject::connect(&ended, &QTimer::timeout, &app, [] {
        if (runningServerProcessCount() == 0)
            QCoreApplication::quit();
    });
    ended.start(200);
    return app.exec();
}
