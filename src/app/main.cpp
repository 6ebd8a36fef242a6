#include "app/my_app.h"
#include "app/service_main.h"
#include "app/single_instance.h"
#include "app/status_command.h"
#include "app/status_tray_icon.h"
#include "control/service_client.h"
#include "desktop/window_debug.h"
#include "install/signature.h"
#include "log/crash_trace.h"
#include "net/http_get.h"
#include "platform/platform.h"
#include "platform/service_channel.h"
#include "platform/system_service.h"
#include "screen/material_icon.h"
#include "server/server_controller.h"
#include "server/status_report.h"
#ifdef ARDELO_FIRST_FRAME_PROBE
#include "desktop/first_frame_probe.h"
#endif

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>

namespace {

// `--autostart on|off`: whether the panel starts at this user's login. Done, it exits; the
// panel itself does not start.
int switchStartAtLogin(const QString &value)
{
    if (value != u"on" && value != u"off") {
        std::fprintf(stderr, "--autostart takes on or off, not %s\n", qPrintable(value));
        return 2;
    }
    const QString program = QCoreApplication::applicationFilePath();
    // An entry is a text of lines: a line break in the path would end the program's line
    // and let the rest of the path add keys of its own.
    if (value == u"on" && (program.contains(u'\n') || program.contains(u'\r'))) {
        std::fprintf(stderr,
                     "--autostart on: the panel's path holds a line break, which no login "
                     "entry can carry; move the program elsewhere: %s\n",
                     qPrintable(program));
        return 1;
    }
    const auto switched = platform::setStartAtLogin(value == u"on", program);
    if (!switched) {
        std::fprintf(stderr, "%s\n", qPrintable(switched.error()));
        return 1;
    }
    return 0;
}

// `--install-service` and `--remove-service [--with-data]`: the machine's service put in or
// taken out, by the installer and by hand; administrators only. Done, it exits.
enum class ServiceSwitch
{
    Install,
    Stop,
    Remove
};

int switchSystemService(ServiceSwitch what, bool withData)
{
    const auto switched =
        what == ServiceSwitch::Install
            ? platform::installSystemService(QCoreApplication::applicationFilePath())
        : what == ServiceSwitch::Stop ? platform::stopSystemService()
                                      : platform::removeSystemService(withData);
    if (!switched) {
        const char *done = what == ServiceSwitch::Install ? "installed"
                           : what == ServiceSwitch::Stop  ? "stopped"
                                                          : "removed";
        std::fprintf(stderr, "ardelo-validator: the service could not be %s: %s\n", done,
                     qPrintable(switched.error()));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // The switches are read before the window system is reached, so that they also work
    // where there is no display (a terminal, a script). Qt's own arguments pass through.
    bool asService = false;
    if (argc > 1) {
        QCoreApplication commandLine(argc, argv);
        QCommandLineParser options;
        options.setApplicationDescription(QStringLiteral("Ardelo Validator"));
        const QCommandLineOption autostart(
            QStringLiteral("autostart"),
            QStringLiteral("Start the panel at this user's login (on) or not (off), then exit."),
            QStringLiteral("on|off"));
        options.addOption(autostart);
        const QCommandLineOption service(
            QStringLiteral("service"),
            QStringLiteral("Run as the system's validator service: no window, the machine's "
                           "data folder, until the system ends it."));
        options.addOption(service);
        const QCommandLineOption status(
            QStringLiteral("status"),
            QStringLiteral("Print the status of the validator's service, or else of this "
                           "session's panel, as JSON, then exit: 0 the validator runs and "
                           "answers, 1 it does not, 2 nobody answered."));
        options.addOption(status);
        const QCommandLineOption installService(
            QStringLiteral("install-service"),
            QStringLiteral("Install the machine's service (administrators), then exit."));
        options.addOption(installService);
        const QCommandLineOption removeService(
            QStringLiteral("remove-service"),
            QStringLiteral("Stop and remove the machine's service (administrators), then exit."));
        options.addOption(removeService);
        const QCommandLineOption stopService(
            QStringLiteral("stop-service"),
            QStringLiteral("Stop the machine's service and keep it installed (administrators), "
                           "then exit."));
        options.addOption(stopService);
        const QCommandLineOption withData(
            QStringLiteral("with-data"),
            QStringLiteral("With --remove-service: remove the service's data folder too."));
        options.addOption(withData);
        const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                      QStringLiteral("Show this help and exit."));
        options.addOption(help);
        if (options.parse(commandLine.arguments())) {
            if (options.isSet(help)) {
                std::fputs(qPrintable(options.helpText()), stdout);
                return 0;
            }
            if (options.isSet(autostart))
                return switchStartAtLogin(options.value(autostart));
            if (options.isSet(installService))
                return switchSystemService(ServiceSwitch::Install, false);
            if (options.isSet(stopService))
                return switchSystemService(ServiceSwitch::Stop, false);
            if (options.isSet(removeService))
                return switchSystemService(ServiceSwitch::Remove, options.isSet(withData));
            asService = options.isSet(service);
            if (options.isSet(status))
                return printStatus();
        }
    }
    // Headless, with an application of its own once this one has gone; on Windows under
    // the service control manager when that started it.
    if (asService) {
        // A service has no user's Internet settings: the machine's proxy is the application's.
        if (const auto proxy = platform::machineProxy())
            useMachineProxy(proxy->proxies, proxy->bypass);
        return platform::runAsSystemService(argc, argv, runService);
    }

    QApplication app(argc, argv);
    // Before anything else, and above all before the automatic start: a second panel would
    // end the first one's server to start its own.
    SingleInstance instance;
    if (const auto &failure = instance.failure()) {
        // Unable to tell whether another panel runs, this one must not: it would end the
        // other's server to start its own.
        std::fprintf(stderr, "ardelo-validator: not started, %s\n", qPrintable(*failure));
        return 1;
    }
    if (instance.isOpenInAnotherSession()) {
        // That panel's window is out of this session's reach, and a second panel here would
        // end its validator at every start.
        std::fprintf(stderr, "%s\n", qPrintable(openInAnotherSessionText()));
        // The offscreen and minimal platforms draw for no one: a box there could never be
        // closed and the launch would never end.
        const QString platformName = QGuiApplication::platformName();
        if (platformName != u"offscreen" && platformName != u"minimal")
            showOpenInAnotherSession();
        return 1;
    }
    if (!instance.isFirst()) {
        // This launch has done its part by bringing the running panel forward; when that
        // one cannot be reached the reason is logged, and starting a second is no remedy.
        instance.bringFirstToFront();
        return 0;
    }
    // The panel of the session: from here on a fault that ends it leaves a trace, and the
    // traces of earlier ones are told of before its own start adds its records.
    traceFatalFaults();
    QCoro::waitFor(recordEarlierCrashes());
    // Without working crypto no download could be verified; better not to run at all.
    if (!initCrypto()) {
        qCritical("the signature library could not be initialised");
        return 1;
    }
    if (!loadIconFonts())
        qCWarning(windowLog) << "running without icons";
    // The validator's state and actions, which the window and the tray draw: where a system
    // service runs the validator, that service's, mirrored over its channel (a second
    // supervisor would fight it over the validator's port); otherwise this panel's own,
    // whose automatic start comes shortly after.
    // Asked once: on Windows it is a question to the service control manager.
    const bool serviceClient = platform::serviceInstalled();
    std::unique_ptr<ControllerFace> controller;
    if (serviceClient) {
        controller = std::make_unique<ServiceClient>(platform::serviceChannel());
    } else {
        auto local = std::make_unique<ServerController>();
        // What `--status` is told; where a service runs the validator, it asks the service.
        instance.setStatusProvider([&panel = *local] { return statusReport(panel); });
        controller = std::move(local);
    }
    MyApp root(*controller);
    if (root.trayIcon() && serviceClient)
        root.trayIcon()->setNoticesAsBalloons(true);
    instance.setWindow(&root);
#ifdef ARDELO_FIRST_FRAME_PROBE
    exitOnFirstFrameIfAsked(&root);
#endif
    root.showWhenPlaced();
    return app.exec();
}
