#pragma once

// What the update tests share: an isolated home, the update-service double and the test
// signing key.

#include "support/notices.h"
#include "utils/server/server_settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace fixture {

inline const QString testSecretKey = QStringLiteral(ARDELO_TEST_KEY_DIR "/minisign.key");

// The base64 line of a minisign .pub file.
inline QByteArray publicKeyLine(const QString &pubFile = QStringLiteral(ARDELO_TEST_KEY_DIR
                                                                        "/minisign.pub"))
{
    QFile file(pubFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().split('\n').value(1).trimmed();
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

inline QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Runs a program to its end; true when it exited with status 0.
inline bool run(const QString &program, const QStringList &arguments,
                const QString &workingDirectory = {})
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("%s failed: %s %s", qPrintable(program), qPrintable(process.errorString()),
                 process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Signs `folder`/`file` into `folder`/KestavoWindows.minisig with minisign.
inline bool sign(const QString &folder, const QString &file = QStringLiteral("KestavoWindows"),
                 const QStringList &extraArguments = {}, const QString &secretKey = testSecretKey)
{
    QStringList arguments{QStringLiteral("-S"),
                          QStringLiteral("-s"),
                          secretKey,
                          QStringLiteral("-m"),
                          file,
                          QStringLiteral("-x"),
                          QStringLiteral("KestavoWindows.minisig")};
    arguments += extraArguments;
    return run(QStringLiteral("minisign"), arguments, folder);
}

// Puts `executable` and its signature in the served folder, and `date` as lastUpdate.txt.
inline bool publish(const QString &folder, const QByteArray &executable,
                    const QByteArray &date = "2020-01-01T00:00:00Z")
{
    return writeFile(QDir(folder).filePath(QStringLiteral("KestavoWindows")), executable) &&
           sign(folder) && writeFile(QDir(folder).filePath(QStringLiteral("lastUpdate.txt")), date);
}

// The update-service double, serving `folder` on a port of its own.
class ServiceDouble final
{
    Q_DISABLE_COPY_MOVE(ServiceDouble)
public:
    explicit ServiceDouble(QString folder, QStringList extraArguments = {})
        : m_folder(std::move(folder))
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(UPDATE_SERVICE_DOUBLE),
                        QStringList{QStringLiteral("--folder"), m_folder} + extraArguments);
        if (m_process.waitForStarted() && m_process.waitForReadyRead(10000))
            m_port = m_process.readLine().trimmed().toUShort();
    }
    ~ServiceDouble()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QUrl baseUrl() const { return QUrl(QStringLiteral("https://localhost:%1").arg(m_port)); }

    // Replaces the fault rules that the running double applies.
    void setFaults(const QString &rules) const
    {
        writeFile(QDir(m_folder).filePath(QStringLiteral("faults.txt")), rules.toUtf8());
    }
    // The request lines that the double has answered so far.
    QList<QByteArray> requests() const
    {
        QList<QByteArray> lines =
            readAll(QDir(m_folder).filePath(QStringLiteral("requests.log"))).split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

private:
    QString m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};

// A HOME of its own, so that Documents, and with it the data folder, is a temporary folder.
class IsolatedHome final
{
    Q_DISABLE_COPY_MOVE(IsolatedHome)
public:
    IsolatedHome()
    {
        qputenv("HOME", m_home.path().toLocal8Bit());
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DOCUMENTS_DIR");
    }
    QString dataFolder() const { return m_home.filePath(QStringLiteral("Documents/ardelo")); }
    QString executable() const
    {
        return QDir(dataFolder()).filePath(QStringLiteral("Kestavo.exe"));
    }
    QString download() const { return executable() + QStringLiteral(".download"); }
    QString logFile() const
    {
        return QDir(dataFolder()).filePath(QStringLiteral("logs/Kestavo.log"));
    }

private:
    QTemporaryDir m_home;
};

inline ServerSettings settingsFor(const QUrl &baseUrl)
{
    ServerSettings settings;
    settings.updateBaseUrl = baseUrl;
    settings.updatePublicKey = publicKeyLine();
    settings.transferStallTimeout = std::chrono::milliseconds(1000);
    return settings;
}

} // namespace fixture
