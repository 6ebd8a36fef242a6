// Plays the panel for one launch: starts the program given as the first argument the way
// the panel starts the server, then exits at once, running its exit as the panel would.
//   launch_and_exit PROGRAM WORKING_DIRECTORY LOG_FILE
#include "server/server_process.h"

#include <QCoreApplication>

#include <QCoroTask>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4)
        return 2;
    bool launched = false;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        launched = bool(co_await launchServerProcess(arguments[1], arguments[2], arguments[3]));
    }());
    return launched ? 0 : 1;
}
