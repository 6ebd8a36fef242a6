// Runs one update against the service given on the command line, in the data folder of
// $HOME, so a test can kill a real update at any moment. Exit status 0 when it installed.
//
//   update_runner BASE_URL PUBLIC_KEY_LINE

#include "utils/server/update.h"

#include <QCoreApplication>

#include <QCoroTask>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3)
        return 2;
    ServerSettings settings;
    settings.updateBaseUrl = QUrl(arguments[1]);
    settings.updatePublicKey = arguments[2].toLatin1();
    return QCoro::waitFor(updateApp(nullptr, settings)) ? 0 : 1;
}
