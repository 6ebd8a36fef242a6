// Runs one update against the service given on the command line, in the data folder of
// $HOME, so a test can kill a real update at any moment. Exit status 0 when it installed.
//
//   update_runner BASE_URL PUBLIC_KEY_LINE [STEP]
//   update_runner --restore PUBLIC_KEY_LINE [STEP]
//
// The second puts the previous build back, as a start does after a bad release. With STEP,
// the runner ends on the spot, as a kill would, once the install or restore sequence has
// made that step (exit status 137).

#include "install/installed_build.h"
#include "install/update.h"
#include "validator/server_files.h"

#include <QCoreApplication>

#include <QCoroTask>

#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3 && arguments.size() != 4)
        return 2;
    UpdateSettings settings;
    settings.updateBaseUrl = QUrl(arguments[1]);
    settings.updatePublicKey = arguments[2].toLatin1();
    if (arguments.size() == 4)
        settings.afterInstallStep = [step = arguments[3]](QStringView done) {
            // No destructor, no flush, no exit handler: what is on disk is what a kill leaves.
            if (done == step)
                std::_Exit(137);
        };
    if (arguments[1] == u"--restore") {
        const auto restore = [](UpdateSettings settings) -> QCoro::Task<bool> {
            const auto executable = co_await getServerExecutablePath();
            co_return executable &&co_await restorePreviousBuild(InstallPaths::beside(*executable),
                                                                 settings.updatePublicKey,
                                                                 settings.afterInstallStep);
        };
        return QCoro::waitFor(restore(settings)) ? 0 : 1;
    }
    return QCoro::waitFor(updateApp(Notifier(), settings)) ? 0 : 1;
}
