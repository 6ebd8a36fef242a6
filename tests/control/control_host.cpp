// Both ends of the control channel as processes of their own, for the suites that kill one
// or run one as another user.
//
//   control_host serve CHANNEL GROUP   the real controller, starting the validator double in
//                                      $HOME's data folder, behind a ControlServer at
//                                      CHANNEL; says "listening", then "admitted" and
//                                      "ended" for each panel, on standard output
//   control_host probe CHANNEL         connects and says what came: "snapshot" (exit 0),
//                                      "closed" before any byte (exit 2), "unreachable"
//                                      with the reason (exit 3), "silent" (exit 4)

#include "control/control_server.h"
#include "server/server_controller.h"

#include "support/timeouts.h"
#include "support/validator_double.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTimer>

#include <cstdio>

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int serve(const QString &channel, const QString &group)
{
    ServerController controller(ServerOperations::real(fixture::doubleStartSettings()));
    ControlServer server(controller, nullptr, group);
    server.setStatusProvider([] { return QJsonObject{{u"host"_qs, u"control_host"_qs}}; });
    QObject::connect(&server, &ControlServer::clientAdmitted, [] { say("admitted"); });
    QObject::connect(&server, &ControlServer::clientEnded, [] { say("ended"); });
    const auto listening = server.listen(channel);
    if (!listening) {
        std::fprintf(stderr, "%s\n", qPrintable(listening.error()));
        return 1;
    }
    say("listening");
    return QCoreApplication::exec();
}

int probe(const QString &channel)
{
    // Before the socket, whose end still tells the handlers below.
    QByteArray received;
    int outcome = 4;
    bool connected = false;
    QLocalSocket socket;
    QObject::connect(&socket, &QLocalSocket::readyRead, [&] {
        received += socket.readAll();
        if (received.contains('\n')) {
            outcome = 0;
            QCoreApplication::quit();
        }
    });
    QObject::connect(&socket, &QLocalSocket::disconnected, [&] {
        received += socket.readAll();
        outcome = received.contains('\n') ? 0 : 2;
        QCoreApplication::quit();
    });
    QObject::connect(&socket, &QLocalSocket::connected, [&] { connected = true; });
    QObject::connect(&socket, &QLocalSocket::errorOccurred, [&](QLocalSocket::LocalSocketError) {
        if (connected || outcome != 4)
            return;
        std::printf("unreachable %s\n", qPrintable(socket.errorString()));
        outcome = 3;
        QCoreApplication::quit();
    });
    QTimer::singleShot(fixture::scaledTimeout(10000), [] { QCoreApplication::quit(); });
    socket.connectToServer(channel);
    if (outcome == 4)
        QCoreApplication::exec();
    if (outcome == 0)
        say("snapshot");
    else if (outcome == 2)
        say(received.isEmpty() ? "closed" : "partial");
    else if (outcome == 4)
        say("silent");
    return outcome;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments[1] == u"serve")
        return serve(arguments[2], arguments[3]);
    if (arguments.size() == 3 && arguments[1] == u"probe")
        return probe(arguments[2]);
    std::fprintf(stderr, "usage: control_host serve CHANNEL GROUP | probe CHANNEL\n");
    return 2;
}
