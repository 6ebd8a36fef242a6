#include "web/link_launch.h"

#include "platform/platform.h"
#include "web/url_debug.h"
#include "web/url_texts.h"

#include <QObject>
#include <QRegularExpression>

#include <exception>

Q_LOGGING_CATEGORY(lcUrl, "ardelo.url")

namespace {

const QString fileLinkStart = QStringLiteral("file:///");

// The path that a "file:///" + path link names, as the file system spells it in a URI:
// forward slashes, one leading slash, a Windows drive or share kept as such.
QUrl fileLink(QString path)
{
    static const QRegularExpression windowsDrive(QStringLiteral("^[A-Za-z]:([\\\\/]|$)"));
    QUrl link;
    link.setScheme(QStringLiteral("file"));
    if (path.startsWith(u"\\\\")) {
        // \\server\share\folder\file: the server is the link's host.
        path.replace(u'\\', u'/');
        const qsizetype slash = path.indexOf(u'/', 2);
        link.setHost(path.mid(2, slash < 0 ? -1 : slash - 2));
        link.setPath(slash < 0 ? QStringLiteral("/") : path.mid(slash), QUrl::DecodedMode);
        return link;
    }
    // On Windows a backslash separates folders; elsewhere it is a character of a name.
    if (windowsDrive.match(path).hasMatch())
        path.replace(u'\\', u'/');
    // A path that is absolute already (a Linux path) brings its own leading slash.
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    link.setPath(path, QUrl::DecodedMode);
    return link;
}

} // namespace

LinkLauncher LinkLauncher::platform()
{
    return {
        [](const QUrl &link) { return platform::canOpenLink(link); },
        [](const QUrl &link) { return platform::openLink(link); },
    };
}

std::optional<QUrl> parseLink(const QString &text)
{
    QUrl link;
    if (text.startsWith(fileLinkStart, Qt::CaseInsensitive))
        link = fileLink(text.mid(fileLinkStart.size()));
    else
        link = QUrl(text, QUrl::TolerantMode);
    if (!link.isValid() || link.isEmpty())
        return std::nullopt;
    return link;
}

QCoro::Task<void> _launchURL(Notifier notifier, QString noun, bool running, QString url,
                             LinkLauncher launcher)
{
    const std::optional<QUrl> link = parseLink(url);
    if (!link) {
        qCWarning(lcUrl) << "not a link, nothing opened:" << url;
        co_return;
    }
    if (!running) {
        notifier.showError(urlText::serverStopped());
        co_return;
    }
    try {
        if (!launcher.canOpen(*link)) {
            notifier.showError(urlText::openFailed(noun));
            co_return;
        }
        if (const auto opened = launcher.open(*link); !opened)
            qCWarning(lcUrl) << "the system did not open" << link->toDisplayString()
                             << opened.error();
    } catch (const std::exception &error) {
        qCWarning(lcUrl) << "opening" << link->toDisplayString() << "failed:" << error.what();
    }
}
