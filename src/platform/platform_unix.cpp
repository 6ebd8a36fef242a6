#include "platform/platform.h"

#include "platform/platform_debug.h"
#include "platform/process_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace platform {

QString systemFontFace(const QString &family)
{
    // fontconfig resolves aliases such as "Sans" itself, whatever else is registered.
    return family;
}

std::optional<QString> documentsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

namespace {

// pkill's statuses for a run that left no such process: 1 only says that none had the name.
QList<int> endedOrNoneFound()
{
    return {0, 1};
}

} // namespace

QCoro::Task<void> killProcessesNamed(QString imageName)
{
    // Matches the process name exactly, like taskkill's /IM, and does not ask first: a
    // validator that hangs must not keep an update from replacing its executable. Only
    // this user's: on a machine shared by several users each one's panel runs its own
    // validator, and ending another's would set the two panels ending each other's.
    const QStringList arguments{QStringLiteral("-KILL"), QStringLiteral("-u"),
                                QString::number(::geteuid()), QStringLiteral("-x"), imageName};
    const auto run = co_await runTool(QStringLiteral("pkill"), arguments, endedOrNoneFound());
    if (!run)
        qCWarning(lcPlatform).noquote() << "ending" << imageName << "failed:" << run.error();
}

QCoro::Task<void> grantEveryoneReadExecute(QString path)
{
    QFile file(path);
    auto permissions = file.permissions();
    permissions |= QFileDevice::ReadUser | QFileDevice::ExeUser | QFileDevice::ReadOwner |
                   QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                   QFileDevice::ReadOther | QFileDevice::ExeOther;
    permissions &= ~(QFileDevice::WriteGroup | QFileDevice::WriteOther);
    if (!file.setPermissions(permissions))
        qCWarning(lcPlatform).noquote()
            << "the rights of" << path << "could not be changed:" << file.errorString();
    co_return;
}

void prepareServerProcess(QProcess &process)
{
    // Once the panel has exited, the server's output pipes have no reader, and its next
    // write raises SIGPIPE, whose default action ends it. Ignored, the write only fails, as
    // on Windows. QProcess restores the default in the child before this runs, and an
    // ignored signal stays ignored across exec. Runs between fork and exec: signal() and
    // fcntl() are among the calls that are safe there.
    process.setChildProcessModifier([] {
        std::signal(SIGPIPE, SIG_IGN);
#ifdef F_SETPIPE_SZ
        // Output pipes of 1 MiB instead of 64 KiB: each wake-up of the panel then takes up
        // to 16 times as much, which is what keeps its capture at the pace of a flood.
        // The size belongs to the pipe, so setting it from the server's end serves both.
        // Best effort: past the system's limit the pipe stays as it was.
        constexpr int pipeSize = 1 << 20;
        for (const int stream : {STDOUT_FILENO, STDERR_FILENO})
            ::fcntl(stream, F_SETPIPE_SZ, pipeSize);
#endif
    });
}

QString describeProcessEnd(int exitCode, int status)
{
    // QProcess reports a process that a signal ended as crashed, with the signal's number
    // in place of an exit code.
    if (status == QProcess::NormalExit)
        return QStringLiteral("exited with code %1").arg(exitCode);
    const char *name = ::strsignal(exitCode);
    return name ? QStringLiteral("was ended by signal %1 (%2)")
                      .arg(exitCode)
                      .arg(QString::fromLocal8Bit(name))
                : QStringLiteral("was ended by signal %1").arg(exitCode);
}

namespace {

// The per-user autostart entry of XDG desktops, under the user's configuration folder.
QString autostartEntry()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(config).filePath(QStringLiteral("autostart/ardelo-validator.desktop"));
}

// The program as one argument of an Exec key: quoted where it holds anything but plain
// characters, with the desktop entry format's own escapes on top of the quoting's.
QString execArgument(const QString &program)
{
    static const QString plain =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,");
    QString escaped;
    bool quote = false;
    for (const QChar c : program) {
        if (!plain.contains(c))
            quote = true;
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            escaped += u'\\';
        escaped += c;
    }
    if (quote)
        escaped = u'"' + escaped + u'"';
    // The key's value is itself escaped: a backslash doubles, a field code's % too.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'%', QStringLiteral("%%"));
    return escaped;
}

} // namespace

Result<void> setStartAtLogin(bool on, const QString &program)
{
    const QString entry = autostartEntry();
    if (!on) {
        QFile file(entry);
        if (file.exists() && !file.remove())
            return Result<void>::failure(QStringLiteral("%1: %2").arg(file.errorString(), entry));
        return {};
    }
    if (!QDir().mkpath(QFileInfo(entry).absolutePath()))
        return Result<void>::failure(
            QStringLiteral("Cannot create the folder %1").arg(QFileInfo(entry).absolutePath()));
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Ardelo Validator\n"
                                        "Comment=Inicia el panel del validador al iniciar sesión\n"
                                        "Exec=%1\n"
                                        "Icon=ardelo-validator\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(execArgument(program));
    QSaveFile file(entry);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        return Result<void>::failure(QStringLiteral("%1: %2").arg(file.errorString(), entry));
    return {};
}

SettingsLocation userSettingsLocation()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::home().filePath(QStringLiteral(".config"));
    return {QDir(config).filePath(QStringLiteral("Ardelo/Validator.conf")), QSettings::IniFormat};
}

SettingsLocation policySettingsLocation()
{
    return {QStringLiteral("/etc/xdg/Ardelo/Validator.conf"), QSettings::IniFormat};
}

QString lastSystemErrorText()
{
    return qt_error_string(errno);
}

Result<void> syncFileToDisk(QFileDevice &file)
{
    if (file.flush() && ::fsync(file.handle()) == 0)
        return {};
    return Result<void>::failure(QStringLiteral("%1: %2").arg(
        QString::fromLocal8Bit(std::strerror(errno)), file.fileName()));
}

void startWritingToDisk(QFileDevice &file, qint64 offset, qint64 length)
{
#ifdef __linux__
    ::sync_file_range(file.handle(), offset, length, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(file);
    Q_UNUSED(offset);
    Q_UNUSED(length);
#endif
}

namespace {

// A new or changed name in a folder reaches the disk with the folder itself. Best effort:
// the name is there either way, only a power cut right after could lose it.
void syncFolderOf(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

QCoro::Task<Result<void>> replaceFileDurably(QString from, QString to)
{
    // A rename never waits for readers or a running program here: nothing to retry.
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::rename(source.constData(), target.constData()) != 0)
        co_return Result<void>::failure(
            QStringLiteral("%1: %2").arg(to, QString::fromLocal8Bit(std::strerror(errno))));
    // The rename is atomic; syncing the folder makes it survive a power cut as well.
    syncFolderOf(to);
    co_return {};
}

Result<void> linkFile(const QString &existing, const QString &link)
{
    if (::link(QFile::encodeName(existing).constData(), QFile::encodeName(link).constData()) != 0)
        return Result<void>::failure(
            QStringLiteral("%1: %2").arg(link, QString::fromLocal8Bit(std::strerror(errno))));
    // As for a rename: the new name survives a power cut once the folder is synced.
    syncFolderOf(link);
    return {};
}

void allowToComeToFront(qint64)
{
    // The window managers here raise a window that asks for it.
}

bool trayTellsOfToolTips()
{
    // X's trays embed Qt's own window for the icon, which is asked for the tooltip.
    return true;
}

namespace {

// Why `folder` is not a folder of this user's alone, or nothing: it must be a folder
// itself (not a link to one), this user's, and closed to everyone else.
std::optional<QString> privateFolderFault(const QString &folder)
{
    struct stat status
    {
    };
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0)
        return QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (status.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user (uid %2)").arg(folder).arg(status.st_uid);
    if (status.st_mode & (S_IRWXG | S_IRWXO))
        return QStringLiteral("%1 is open to other users (mode %2)")
            .arg(folder, QString::number(status.st_mode & 07777, 8));
    return std::nullopt;
}

} // namespace

Result<SingleInstanceNames> singleInstanceNames(const QString &application)
{
    // The runtime folder is the user's alone (mode 0700) and lasts as long as the login.
    // Without one, a folder of the panel's own in the temporary folder, made for this user
    // with mode 0700: never the shared temporary folder itself, where anyone could make the
    // lock first. A folder found there under that name must be this user's and closed.
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || privateFolderFault(folder)) {
        folder = QStringLiteral("%1/%2-%3").arg(QDir::tempPath(), application).arg(::geteuid());
        if (::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) != 0 && errno != EEXIST)
            return Result<SingleInstanceNames>::failure(
                QStringLiteral("cannot make the folder %1 for the panel's lock: %2")
                    .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
        if (const auto fault = privateFolderFault(folder))
            return Result<SingleInstanceNames>::failure(
                QStringLiteral("the folder for the panel's lock is not this user's alone: %1")
                    .arg(*fault));
    }
    // The runtime folder is one for all the user's sessions, as the account's lock must be.
    const QString account = QStringLiteral("%1/%2-%3").arg(folder, application).arg(::getuid());
    // Without a session id the launches share one empty one.
    const QString session = account + QStringLiteral("-s") + qEnvironmentVariable("XDG_SESSION_ID");
    return SingleInstanceNames{account + QStringLiteral(".lock"), session + QStringLiteral(".lock"),
                               session + QStringLiteral(".socket")};
}

bool isOwnedByThisUser(const QString &path)
{
    const auto ownedByThisUser = [](const QString &name) {
        struct stat status
        {
        };
        return ::lstat(QFile::encodeName(name).constData(), &status) == 0 &&
               status.st_uid == ::geteuid();
    };
    return ownedByThisUser(path) && ownedByThisUser(QFileInfo(path).absolutePath());
}

namespace {

// The desktop's own opener: it asks the desktop's settings which browser or editor opens
// a link, as a click in the file manager would.
QString linkOpener()
{
    return QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
}

} // namespace

std::optional<QString> plainFileFault(const QString &path)
{
    struct stat status
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("cannot be read: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("a symbolic link");
    if (S_ISDIR(status.st_mode))
        return QStringLiteral("a folder");
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("not a regular file");
    // xdg-open may run a file that may be run, whatever its name says.
    if (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
        return QStringLiteral("an executable file");
    return std::nullopt;
}

Result<QString> finalPathOf(const QString &path)
{
    // The folder is resolved, not the final name: a link there is the file's own fault.
    const QFileInfo given(path);
    const QByteArray folder = QFile::encodeName(given.path());
    char resolved[PATH_MAX];
    if (!::realpath(folder.constData(), resolved))
        return Result<QString>::failure(
            QStringLiteral("the folder %1 cannot be resolved: %2")
                .arg(given.path(), QString::fromLocal8Bit(std::strerror(errno))));
    QString real = QFile::decodeName(resolved);
    if (!real.endsWith(u'/'))
        real += u'/';
    return real + given.fileName();
}

std::optional<QString> networkVolumeFault(const QString &path)
{
    struct statfs volume
    {
    };
    if (::statfs(QFile::encodeName(path).constData(), &volume) != 0)
        return QStringLiteral("its file system cannot be asked: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    // f_type is signed on some architectures: CIFS's 0xFF534D42 reads as negative there.
    if (const auto name = networkFileSystemName(quint32(volume.f_type)))
        return QStringLiteral("on a network file system (%1)").arg(*name);
    return std::nullopt;
}

bool canOpenLink(const QUrl &)
{
    return !linkOpener().isEmpty();
}

Result<void> openLink(const QUrl &link)
{
    const QString opener = linkOpener();
    if (opener.isEmpty())
        return Result<void>::failure(
            QStringLiteral("xdg-open: program not found on the search path"));
    // Detached: the panel does not wait for the browser, and the link travels as one
    // argument of its own, never through a shell.
    if (!QProcess::startDetached(opener, {link.toString(QUrl::FullyEncoded)}))
        return Result<void>::failure(QStringLiteral("%1 could not be started").arg(opener));
    return {};
}

} // namespace platform
