// A stand-in for a front desk's web proxy: HTTP on a loopback port of its own, which it
// prints as the first line of standard output. It relays CONNECT tunnels to the address
// asked for and answers every other request (a plain GET through the proxy) with 502, and
// appends each request line it receives, as "METHOD target", to the file --record names.
//
//   proxy_double --record FILE [--mode relay|auth|refuse]
//
// relay   CONNECT is answered 200 and the tunnel carries the bytes both ways
// auth    CONNECT is answered 407 with a Basic challenge, as a proxy that wants a login
// refuse  CONNECT is answered 403, as a proxy whose policy blocks the address

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <memory>

namespace {

QString recordFile;
QString mode = QStringLiteral("relay");

void record(const QByteArray &line)
{
    QFile file(recordFile);
    if (file.open(QIODevice::Append))
        file.write(line + '\n');
}

void answer(QTcpSocket *client, const QByteArray &status, const QByteArray &headers = {})
{
    client->write("HTTP/1.1 " + status + "\r\n" + headers +
                  "Content-Length: 0\r\nConnection: close\r\n\r\n");
    client->disconnectFromHost();
}

// Joins `client` to the address of its CONNECT line both ways, once that address answers.
void tunnel(QTcpSocket *client, const QByteArray &target, const QByteArray &early)
{
    const qsizetype colon = target.lastIndexOf(':');
    QString host = QString::fromLatin1(target.left(colon));
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    const quint16 port = target.mid(colon + 1).toUShort();
    auto *upstream = new QTcpSocket(client);
    QObject::connect(upstream, &QTcpSocket::connected, client, [client, upstream, early] {
        client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        if (!early.isEmpty())
            upstream->write(early);
        QObject::connect(client, &QTcpSocket::readyRead, upstream,
                         [client, upstream] { upstream->write(client->readAll()); });
        QObject::connect(upstream, &QTcpSocket::readyRead, client,
                         [client, upstream] { client->write(upstream->readAll()); });
        QObject::connect(upstream, &QTcpSocket::disconnected, client,
                         [client] { client->disconnectFromHost(); });
        QObject::connect(client, &QTcpSocket::disconnected, upstream,
                         [upstream] { upstream->disconnectFromHost(); });
        if (client->bytesAvailable() > 0)
            upstream->write(client->readAll());
    });
    QObject::connect(upstream, &QTcpSocket::errorOccurred, client, [client, upstream] {
        if (upstream->state() != QAbstractSocket::ConnectedState)
            answer(client, "502 Bad Gateway");
    });
    upstream->connectToHost(host, port);
}

void serve(QTcpSocket *client)
{
    struct State
    {
        QByteArray header;
        bool answered = false; // from then on the tunnel's own handlers read
    };
    auto state = std::make_shared<State>();
    QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    QObject::connect(client, &QTcpSocket::readyRead, client, [client, state] {
        if (state->answered)
            return;
        state->header.append(client->readAll());
        const qsizetype end = state->header.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        state->answered = true;
        const QByteArray early = state->header.mid(end + 4);
        const QList<QByteArray> request =
            state->header.left(state->header.indexOf("\r\n")).split(' ');
        const QByteArray method = request.value(0);
        const QByteArray target = request.value(1);
        record(method + ' ' + target);
        if (method != "CONNECT")
            return answer(client, "502 Bad Gateway");
        if (mode == u"auth")
            return answer(client, "407 Proxy Authentication Required",
                          "Proxy-Authenticate: Basic realm=\"front desk\"\r\n");
        if (mode == u"refuse")
            return answer(client, "403 Forbidden");
        tunnel(client, target, early);
    });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    const QCommandLineOption recordOption(QStringLiteral("record"),
                                          QStringLiteral("Append each request line here."),
                                          QStringLiteral("file"));
    const QCommandLineOption modeOption(QStringLiteral("mode"),
                                        QStringLiteral("relay, auth or refuse."),
                                        QStringLiteral("mode"), mode);
    options.addOption(recordOption);
    options.addOption(modeOption);
    options.process(app);
    recordFile = options.value(recordOption);
    mode = options.value(modeOption);

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) {
        std::fprintf(stderr, "proxy double: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket *client = server.nextPendingConnection())
            serve(client);
    });
    std::printf("%u\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
