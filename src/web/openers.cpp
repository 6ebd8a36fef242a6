#include "web/openers.h"

#include "ardelo_config.h"
#include "base/result.h"
#include "net/http_get.h"
#include "web/config_file.h"
#include "web/server_address.h"
#include "web/url_debug.h"
#include "web/url_texts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>

namespace {

// The configuration answer is a small object; a body past this is not one.
constexpr qint64 maxConfigAnswerSize = 1024 * 1024;

const QString configPath = QStringLiteral("/config");

// The piece of `text` split at `separator` numbered `index`, if there are that many.
std::optional<QString> piece(const QString &text, const QString &separator, qsizetype index)
{
    const QStringList pieces = text.split(separator);
    if (index >= pieces.size())
        return std::nullopt;
    return pieces.at(index);
}

// GET base address + "/config" with a client of its own, the answer a JSON object. Its
// redirects stay on this machine: the answer names the file that is opened.
QCoro::Task<Result<QJsonObject>> fetchServerConfig(QString baseAddress, OpenerSettings settings)
{
    const QUrl url(baseAddress + configPath);
    QNetworkAccessManager network;
    setProxyRoute(network, ProxyRoute::None);
    HttpGetOptions options;
    options.stallTimeout = settings.configStallTimeout;
    options.redirectReach = RedirectReach::ThisMachine;
    const auto answer = co_await httpGetWhole(&network, url, options, maxConfigAnswerSize);
    if (!answer)
        co_return Failure(answer.error());
    // Under any other content type the body is text, which holds no configuration.
    if (!isJsonContentType(answer->contentType))
        co_return Result<QJsonObject>::failure(
            QStringLiteral("Bad response: GET %1 answered %2, not JSON")
                .arg(url.toDisplayString(), answer->contentType.isEmpty()
                                                ? QStringLiteral("without a content type")
                                                : QString::fromLatin1(answer->contentType)));
    const auto document = decodeJsonAnswer(*answer, url);
    if (!document)
        co_return Failure(document.error());
    if (!document->isObject())
        co_return Result<QJsonObject>::failure(
            QStringLiteral("Bad response: GET %1 answered JSON that is not an object")
                .arg(url.toDisplayString()));
    co_return document->object();
}

// The link of the administrative or the client page: the host is asked for before the
// server, the base address again afresh after it.
QCoro::Task<Result<QString>> serverPageLink(QString pagePath, OpenerSettings settings)
{
    const QString firstAddress = co_await getCurrentNetworkIP();
    const auto host = hostOfBaseAddress(firstAddress);
    if (!host)
        co_return Result<QString>::failure(
            QStringLiteral("No host in the server address %1").arg(firstAddress));
    const auto config = co_await fetchServerConfig(firstAddress, settings);
    if (!config)
        co_return Failure(config.error());
    const QJsonValue gymUrl = config->value(QStringLiteral("gymUrl"));
    if (!gymUrl.isString())
        co_return Result<QString>::failure(
            QStringLiteral("The server's configuration has no gymUrl text"));
    const auto gym = gymIdentifierOf(gymUrl.toString(), settings.hostingSuffix);
    if (!gym)
        co_return Result<QString>::failure(
            QStringLiteral("The gymUrl %1 names no gym").arg(gymUrl.toString()));
    const QString address = co_await getCurrentNetworkIP();
    co_return address + pagePath + *host + QStringLiteral("&gym=") + *gym;
}

QCoro::Task<void> launchServerPage(Notifier notifier, bool running, QString pagePath, QString noun,
                                   OpenerSettings settings)
{
    if (!running) {
        notifier.showError(urlText::serverStopped());
        co_return;
    }
    const auto link = co_await serverPageLink(pagePath, settings);
    if (!link) {
        qCWarning(lcUrl) << "cannot open" << noun << "-" << link.error();
        notifier.showError(urlText::openFailed(noun));
        co_return;
    }
    _launchURL(notifier, noun, running, *link, settings.launcher);
}

} // namespace

OpenerSettings OpenerSettings::fromBuild()
{
    return {QStringLiteral(ARDELO_HOSTING_SUFFIX), LinkLauncher::platform()};
}

std::optional<QString> hostOfBaseAddress(const QString &baseAddress)
{
    const auto authority = piece(baseAddress, QStringLiteral("//"), 1);
    if (!authority)
        return std::nullopt;
    return piece(*authority, QStringLiteral(":"), 0);
}

std::optional<QString> gymIdentifierOf(const QString &gymUrl, const QString &hostingSuffix)
{
    const auto afterScheme = piece(gymUrl, QStringLiteral("//"), 1);
    if (!afterScheme)
        return std::nullopt;
    return piece(*afterScheme, hostingSuffix, 0);
}

QCoro::Task<void> launchLogsURL(Notifier notifier, bool running, OpenerSettings settings)
{
    const QString address = co_await getCurrentNetworkIP();
    _launchURL(notifier, QStringLiteral("los logs"), running, address + QStringLiteral("/logs"),
               settings.launcher);
}

QCoro::Task<void> launchConfigURL(Notifier notifier, bool running, OpenerSettings settings)
{
    notifier.showInformation(QStringLiteral("Abriendo archivo de configuración..."));
    if (!running) {
        notifier.showError(urlText::serverStopped());
        co_return;
    }
    const QString address = co_await getCurrentNetworkIP();
    const auto config = co_await fetchServerConfig(address, settings);
    const QJsonValue path = config ? config->value(QStringLiteral("paths"))[u"config"]
                                   : QJsonValue(QJsonValue::Undefined);
    if (!path.isString()) {
        qCWarning(lcUrl) << "cannot open the configuration file -"
                         << (config ? QStringLiteral("no paths.config text in the answer")
                                    : config.error());
        notifier.showError(QStringLiteral("Error al abrir el archivo de configuración"));
        co_return;
    }
    // Whatever holds the port wrote this path, and the desktop's opener runs programs and
    // reaches network shares: only a plain local configuration file is handed over.
    const auto fault =
        co_await configFileFaultWithin(path.toString(), settings.configFileCheckTimeout);
    if (fault) {
        qCWarning(lcUrl).noquote()
            << "not opening the configuration file" << path.toString() << "-" << *fault;
        notifier.showError(urlText::openFailed(QStringLiteral("la configuración")));
        co_return;
    }
    // The path goes in as the server gave it; reading the link encodes what needs it.
    _launchURL(notifier, QStringLiteral("la configuración"), running,
               QStringLiteral("file:///") + path.toString(), settings.launcher);
}

QCoro::Task<void> launchAdminURL(Notifier notifier, bool running, OpenerSettings settings)
{
    return launchServerPage(std::move(notifier), running, QStringLiteral("/admin?ip="),
                            QStringLiteral("la interfaz administrativa"), std::move(settings));
}

QCoro::Task<void> launchClientsURL(Notifier notifier, bool running, OpenerSettings settings)
{
    return launchServerPage(std::move(notifier), running, QStringLiteral("/clients?ip="),
                            QStringLiteral("la interfaz de clientes"), std::move(settings));
}
