#pragma once

// Under Wine, the Linux programs that a suite needs (the update-service double, minisign,
// chown) cannot be started and waited for from Windows: scripts/windows/host-programs.py runs them
// on the Linux side at the suite's request, over loopback on the port that
// ARDELO_TEST_HOST_PROGRAMS names. Paths go over as Linux paths.

#include <QByteArray>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

#include <memory>

#include <windows.h>

namespace fixture::host {

// The Linux path of `path`, a path of the Wine prefix's.
inline QString unixPath(const QString &path)
{
    using ToUnix = char *(__cdecl *)(const wchar_t *);
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix)
        return path;
    char *linuxPath = toUnix(QDir::toNativeSeparators(path).toStdWString().c_str());
    if (!linuxPath)
        return path;
    const QString translated = QString::fromLocal8Bit(linuxPath);
    HeapFree(GetProcessHeap(), 0, linuxPath);
    return translated;
}

// A connection on which the runner has been asked to run `program` in `folder` (a path of
// the prefix's), or nothing when the runner cannot be reached.
inline std::unique_ptr<QTcpSocket> ask(const QString &program, const QStringList &arguments,
                                       const QString &folder, bool wait)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QStringLiteral("127.0.0.1"),
                          quint16(qEnvironmentVariableIntValue("ARDELO_TEST_HOST_PROGRAMS")));
    if (!socket->waitForConnected(10000)) {
        qWarning("the runner of Linux programs cannot be reached: %s",
                 qPrintable(socket->errorString()));
        return {};
    }
    // An argument that is a path of the prefix's (a drive's) goes over as the Linux path.
    QStringList linuxArguments;
    for (const QString &argument : arguments)
        linuxArguments << (argument.size() > 2 && argument[1] == u':' &&
                                   (argument[2] == u'/' || argument[2] == u'\\')
                               ? unixPath(argument)
                               : argument);
    const QJsonObject request{
        {QStringLiteral("program"), program},
        {QStringLiteral("arguments"), QJsonArray::fromStringList(linuxArguments)},
        {QStringLiteral("folder"), folder.isEmpty() ? QString() : unixPath(folder)},
        {QStringLiteral("wait"), wait}};
    socket->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    socket->waitForBytesWritten(10000);
    return socket;
}

// The first line that the other end sends, within `ms` milliseconds.
inline QByteArray firstLine(QTcpSocket &socket, int ms)
{
    while (!socket.canReadLine() && socket.state() == QAbstractSocket::ConnectedState)
        if (!socket.waitForReadyRead(ms))
            break;
    return socket.readLine();
}

// Runs `program` to its end; its exit status and its output.
inline std::pair<int, QByteArray> run(const QString &program, const QStringList &arguments,
                                      const QString &folder, int ms)
{
    const auto socket = ask(program, arguments, folder, true);
    if (!socket)
        return {-1, {}};
    const QJsonObject answer = QJsonDocument::fromJson(firstLine(*socket, ms)).object();
    return {answer.value(QStringLiteral("status")).toInt(-1),
            answer.value(QStringLiteral("output")).toString().toUtf8()};
}

} // namespace fixture::host
