#include "web/config_file.h"

#include "platform/platform.h"

#include <QCoroSignal>
#include <QFutureWatcher>
#include <QPromise>
#include <QRegularExpression>
#include <QThreadPool>

#include <memory>

namespace {

// A scheme of two characters or more followed by ":": "file:", "http:", "smb:"; a single
// letter is a Windows drive.
bool hasUrlScheme(const QString &path)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(path).hasMatch();
}

// Names that Windows reads as devices in any folder and with any extension ("CON.json").
bool isWindowsDeviceName(const QString &fileName)
{
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|COM[0-9¹²³]|LPT[0-9¹²³])$"),
        QRegularExpression::CaseInsensitiveOption);
    const QString stem = fileName.section(u'.', 0, 0).trimmed();
    return device.match(stem).hasMatch();
}

std::optional<QString> windowsPathFault(const QString &path)
{
    const auto isSeparator = [](QChar c) { return c == u'\\' || c == u'/'; };
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        // \\?\ and \\.\ reach devices and raw paths; anything else is \\host\share.
        if (path.size() >= 4 && (path[2] == u'?' || path[2] == u'.') && isSeparator(path[3]))
            return QStringLiteral("a device path");
        return QStringLiteral("a network (UNC) path");
    }
    if (path.startsWith(QStringLiteral("\\??\\")))
        return QStringLiteral("a device path");
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    if (!drive.match(path).hasMatch())
        return QStringLiteral("not an absolute path with a drive");
    // A colon past the drive names a stream of the file, not the file.
    if (path.indexOf(u':', 2) >= 0)
        return QStringLiteral("a colon past the drive");
    const QString fileName = path.section(QRegularExpression(QStringLiteral("[\\\\/]")), -1);
    if (isWindowsDeviceName(fileName))
        return QStringLiteral("a device name");
    return std::nullopt;
}

// The threads that the checks run on. Each lives as long as the process, idle between
// checks: a thread that ends can be cut off on its way out by the process's end, holding a
// lock that the end then waits for (Windows' loader lock), and the exit never comes. The
// pool is never deleted, so nothing waits for it either: a check stuck on a share keeps
// no one from leaving, the panel's exit included. Its bound keeps checks stuck on a share
// from piling up threads; once all are stuck, a new check waits, and is given up in turn.
QThreadPool &checkThreads()
{
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setExpiryTimeout(-1);
        made->setMaxThreadCount(8);
        return made;
    }();
    return *pool;
}

} // namespace

PathStyle nativePathStyle()
{
#ifdef Q_OS_WIN
    return PathStyle::Windows;
#else
    return PathStyle::Posix;
#endif
}

const QStringList &configFileTypes()
{
    static const QStringList types{QStringLiteral("json"), QStringLiteral("yaml"),
                                   QStringLiteral("yml"),  QStringLiteral("toml"),
                                   QStringLiteral("ini"),  QStringLiteral("conf"),
                                   QStringLiteral("cfg"),  QStringLiteral("txt"),
                                   QStringLiteral("xml"),  QStringLiteral("properties")};
    return types;
}

std::optional<QString> configPathTextFault(const QString &path, PathStyle style)
{
    if (path.isEmpty())
        return QStringLiteral("an empty path");
    for (const QChar c : path)
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("a control character in the path");
    if (hasUrlScheme(path))
        return QStringLiteral("a URL, not a path");
    if (style == PathStyle::Windows) {
        if (auto fault = windowsPathFault(path))
            return fault;
    } else if (!path.startsWith(u'/')) {
        return QStringLiteral("not an absolute path");
    }
    const QRegularExpression separators(style == PathStyle::Windows ? QStringLiteral("[\\\\/]")
                                                                    : QStringLiteral("/"));
    // The system reads ".." after a folder link as the link's target's parent, a desktop's
    // opener as the folder before the link: the two would name different files.
    for (const QString &name : path.split(separators))
        if (name == u"." || name == u"..")
            return QStringLiteral("a . or .. in the path");
    const QString fileName = path.section(separators, -1);
    // Windows drops the dots and blanks that end a name: "x.exe." is x.exe.
    QString opened = fileName;
    if (style == PathStyle::Windows)
        while (opened.endsWith(u'.') || opened.endsWith(u' '))
            opened.chop(1);
    const qsizetype dot = opened.lastIndexOf(u'.');
    if (dot < 0 || !configFileTypes().contains(opened.mid(dot + 1).toLower()))
        return QStringLiteral("not a configuration file type (%1)")
            .arg(configFileTypes().join(QStringLiteral(", ")));
    return std::nullopt;
}

QString ordinaryFinalPath(const QString &finalPath, PathStyle style)
{
    if (style != PathStyle::Windows)
        return finalPath;
    static const QRegularExpression rawDrivePath(QStringLiteral("^\\\\\\\\\\?\\\\[A-Za-z]:\\\\"));
    if (rawDrivePath.match(finalPath).hasMatch())
        return finalPath.mid(4);
    const QString rawSharePrefix = QStringLiteral("\\\\?\\UNC\\");
    if (finalPath.startsWith(rawSharePrefix, Qt::CaseInsensitive))
        return QStringLiteral("\\\\") + finalPath.mid(rawSharePrefix.size());
    return finalPath;
}

std::optional<QString> configFileFault(const QString &path)
{
    const PathStyle style = nativePathStyle();
    if (auto fault = configPathTextFault(path, style))
        return fault;
    if (auto fault = platform::plainFileFault(path))
        return fault;
    // A folder link or a junction on the way can lead anywhere: to a share, to the devices,
    // to a program under another name. The file that is really opened keeps the rules too.
    const auto real = platform::finalPathOf(path);
    if (!real)
        return real.error();
    const QString ordinary = ordinaryFinalPath(*real, style);
    auto fault = configPathTextFault(ordinary, style);
    if (!fault)
        fault = platform::plainFileFault(ordinary);
    if (!fault)
        fault = platform::networkVolumeFault(ordinary);
    if (fault)
        return QStringLiteral("resolves to %1, %2").arg(*real, *fault);
    return std::nullopt;
}

namespace {

// The checks of `path` on a thread of their own. The promise's state is shared with the
// future and outlives both: a check that comes back after the wait has ended hands its answer
// to nobody, and touches nothing freed.
QFuture<std::optional<QString>> startConfigFileCheck(const QString &path)
{
    const auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> answer = promise->future();
    promise->start();
    checkThreads().start([promise, path] {
        promise->addResult(configFileFault(path));
        promise->finish();
    });
    return answer;
}

} // namespace

QCoro::Task<std::optional<QString>> configFileFaultWithin(QString path,
                                                          std::chrono::milliseconds bound)
{
    using Answer = std::optional<QString>;
    const QFuture<Answer> answer = startConfigFileCheck(path);
    QFutureWatcher<Answer> watcher;
    watcher.setFuture(answer);
    if (!answer.isFinished() &&
        !(co_await qCoro(&watcher, &QFutureWatcherBase::finished, bound)).has_value())
        co_return QStringLiteral("its checks did not end within %1 ms (a file system that "
                                 "does not answer, such as a network share that is gone)")
            .arg(bound.count());
    co_return answer.result();
}
