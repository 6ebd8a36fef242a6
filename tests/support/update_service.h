#pragma once

// The update-service double (tests/doubles/update_service) and what it serves: a build
// signed with the test key. Needs UPDATE_SERVICE_DOUBLE, the double's program. Both it and
// minisign are Linux programs: under Wine they run on the Linux side (support/host_programs.h).

#include "install/update_settings.h"
#include "support/files.h"
#include "support/test_key.h"
#include "support/timeouts.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

#ifdef Q_OS_WIN
#include "support/host_programs.h"
#endif

namespace fixture {

// Runs a program to its end; true when it exited with status 0.
inline bool run(const QString &program, const QStringList &arguments,
                const QString &workingDirectory = {})
{
#ifdef Q_OS_WIN
    const auto [status, output] =
        host::run(program, arguments, workingDirectory, fixture::scaledTimeout(600000));
    if (status != 0)
        qWarning("%s failed (%d): %s", qPrintable(program), status, output.constData());
    return status == 0;
#else
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(fixture::scaledTimeout(600000)) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s failed: %s %s", qPrintable(program), qPrintable(process.errorString()),
                 process.readAllStandardError().constData());
        return false;
    }
    return true;
#endif
}

// `path` as minisign and the double see it: under Wine, the Linux path.
inline QString linuxSidePath(const QString &path)
{
#ifdef Q_OS_WIN
    return host::unixPath(path);
#else
    return path;
#endif
}

// Signs `folder`/`file` into `folder`/KestavoWindows.minisig with minisign.
inline bool sign(const QString &folder, const QString &file = QStringLiteral("KestavoWindows"),
                 const QStringList &extraArguments = {}, const QString &secretKey = testSecretKey)
{
    QStringList arguments{QStringLiteral("-S"),
                          QStringLiteral("-s"),
                          linuxSidePath(secretKey),
                          QStringLiteral("-m"),
                          file,
                          QStringLiteral("-x"),
                          QStringLiteral("KestavoWindows.minisig")};
    arguments += extraArguments;
    return run(QStringLiteral("minisign"), arguments, folder);
}

// minisign's options for a signature whose trusted comment is minisign's own, but with the
// signer's clock at `seconds`: a custom comment replaces the whole default one.
inline QStringList signedAt(qint64 seconds)
{
    return {QStringLiteral("-t"),
            QStringLiteral("timestamp:%1\tfile:KestavoWindows\thashed").arg(seconds)};
}

// Puts `executable` and its signature in the served folder, and `date` as lastUpdate.txt;
// the signature made at `signedSeconds` when given, else now.
inline bool publish(const QString &folder, const QByteArray &executable,
                    const QByteArray &date = "2020-01-01T00:00:00Z",
                    std::optional<qint64> signedSeconds = std::nullopt)
{
    return writeFile(QDir(folder).filePath(QStringLiteral("KestavoWindows")), executable) &&
           sign(folder, QStringLiteral("KestavoWindows"),
                signedSeconds ? signedAt(*signedSeconds) : QStringList()) &&
           writeFile(QDir(folder).filePath(QStringLiteral("lastUpdate.txt")), date);
}

// Writes `input` as one zstd frame into `output` with the double, a patch from `reference`
// where given; `unknownSize`: a frame that does not say how much comes out of it.
inline bool makeFrame(const QString &input, const QString &output,
                      const std::optional<QString> &reference = std::nullopt,
                      bool unknownSize = false)
{
    // Made here: under Wine a path is only translated for the double once its folder exists.
    if (!QDir().mkpath(QFileInfo(output).absolutePath()))
        return false;
    QStringList arguments{QStringLiteral("--compress"), QStringLiteral("--input"),
                          linuxSidePath(input), QStringLiteral("--output"), linuxSidePath(output)};
    if (reference)
        arguments += {QStringLiteral("--reference"), linuxSidePath(*reference)};
    if (unknownSize)
        arguments += QStringLiteral("--unknown-size");
    return run(QStringLiteral(UPDATE_SERVICE_DOUBLE), arguments);
}

// Where the service keeps the patch from the build whose bytes are `older`.
inline QString patchFileName(const QByteArray &older)
{
    return QStringLiteral("patches/%1.zst")
        .arg(QString::fromLatin1(
            QCryptographicHash::hash(older, QCryptographicHash::Sha256).toHex()));
}

// Installs `executable` with its signature made at `signedSeconds`, as an update would have
// left it, dated `modified`.
inline bool
installSigned(const QString &executablePath, const QByteArray &executable, qint64 signedSeconds,
              const QDateTime &modified = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC))
{
    QTemporaryDir signing;
    if (!publish(signing.path(), executable, "2020-01-01T00:00:00Z", signedSeconds) ||
        !writeFile(executablePath, executable) ||
        !writeFile(
            executablePath + QStringLiteral(".minisig"),
            readAll(QDir(signing.path()).filePath(QStringLiteral("KestavoWindows.minisig")))))
        return false;
    QFile file(executablePath);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(modified, QFileDevice::FileModificationTime);
}

// The update-service double, serving `folder` on a port of its own unless the arguments
// name one.
class ServiceDouble final
{
    Q_DISABLE_COPY_MOVE(ServiceDouble)
public:
    explicit ServiceDouble(QString folder, QStringList extraArguments = {})
        : m_folder(std::move(folder))
    {
#ifdef Q_OS_WIN
        // Runs for as long as the connection stays open.
        m_host = host::ask(QStringLiteral(UPDATE_SERVICE_DOUBLE),
                           QStringList{QStringLiteral("--folder"), linuxSidePath(m_folder)} +
                               extraArguments,
                           {}, false);
        if (m_host)
            m_port = host::firstLine(*m_host, fixture::scaledTimeout(10000)).trimmed().toUShort();
#else
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(UPDATE_SERVICE_DOUBLE),
                        QStringList{QStringLiteral("--folder"), m_folder} + extraArguments);
        if (m_process.waitForStarted() && m_process.waitForReadyRead(fixture::scaledTimeout(10000)))
            m_port = m_process.readLine().trimmed().toUShort();
#endif
    }
    ~ServiceDouble()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    bool isListening() const
    {
        return m_port != 0;
    }
    quint16 port() const
    {
        return m_port;
    }
    QUrl baseUrl() const
    {
        return QUrl(QStringLiteral("https://localhost:%1").arg(m_port));
    }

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
    // How many of them asked for `path`, such as "/validator/KestavoWindows".
    int requestsFor(const QByteArray &path) const
    {
        int count = 0;
        for (const QByteArray &line : requests())
            count += line.split(' ').value(1) == path ? 1 : 0;
        return count;
    }

private:
    QString m_folder;
    QProcess m_process;
#ifdef Q_OS_WIN
    std::unique_ptr<QTcpSocket> m_host;
#endif
    quint16 m_port = 0;
};

// Where the update settings and the panel's update state are kept in the home `home`, so
// that a suite's failure memory is its own on every system.
inline UpdateSettingsLocations settingsLocationsIn(const QString &home)
{
    return UpdateSettingsLocations{
        {home + QStringLiteral("/.config/Ardelo/Validator.conf"), QSettings::IniFormat},
        {home + QStringLiteral("/etc/Ardelo/Validator.conf"), QSettings::IniFormat}};
}

// Settings that fetch from `baseUrl` and trust the test key; a stalled transfer fails soon.
inline UpdateSettings settingsFor(const QUrl &baseUrl)
{
    UpdateSettings settings;
    settings.updateBaseUrl = baseUrl;
    settings.updatePublicKey = publicKeyLine();
    settings.transferStallTimeout = std::chrono::milliseconds(1000);
    return settings;
}

} // namespace fixture
