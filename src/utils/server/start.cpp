#include "utils/server/start.h"

#include "platform/platform.h"
#include "utils/server/http_get.h"
#include "utils/server/server_files.h"
#include "utils/server/server_process.h"
#include "utils/server/stop.h"
#include "utils/server/update.h"
#include "utils/server/validator.h"
#include "utils/toast.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <QCoroNetworkReply>
#include <QCoroTimer>

#include <memory>
#include <optional>

namespace {

const QString _startingText = QStringLiteral("Iniciano validador...");
const QString _startedText = QStringLiteral("Validador iniciado");
const QString _installFailedText =
    QStringLiteral("Error al actualizar el validador, intente nuevamente");
const QString _startFailedText =
    QStringLiteral("Error al iniciar el validador, intente actualizarlo");

QString _describeFailedRequest(const QNetworkReply &reply, const QUrl &url,
                               std::chrono::milliseconds timeout)
{
    const QString where = url.toDisplayString();
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        return QStringLiteral("Bad response: GET %1 answered status %2 %3")
            .arg(where, status.toString(),
                 reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    // The transfer timeout is the only thing that cancels this request.
    if (reply.error() == QNetworkReply::OperationCanceledError ||
        reply.error() == QNetworkReply::TimeoutError)
        return QStringLiteral("Connection timeout: GET %1 had no answer within %2 ms")
            .arg(where)
            .arg(timeout.count());
    return QStringLiteral("Connection error: GET %1 failed\n%2").arg(where, reply.errorString());
}

// The reply may finish inside one of its own handlers (the transfer timeout's abort does),
// and the awaiting coroutine resumes right there: deleting it then would pull the object
// out from under the code that is still running on it.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// The answer check: nothing when the server answered 200, else the failure's text form.
QCoro::Task<std::optional<QString>> _checkAnswer(std::chrono::milliseconds timeout)
{
    const QUrl url(validator::localConfigUrl);
    const std::unique_ptr<QNetworkAccessManager, DeleteLater> network(new QNetworkAccessManager);
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(5);
    // Bounded, unlike a plain request: a server that accepts the connection and never
    // answers would otherwise keep the start, and the busy screen, waiting for ever.
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(network->get(request));
    co_await reply.get();

    if (reply->error() != QNetworkReply::NoError)
        co_return _describeFailedRequest(*reply, url, timeout);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        co_return _describeFailedRequest(*reply, url, timeout);

    // The client decodes a JSON-typed body like every answer, and a broken one fails it.
    const QByteArray body = reply->readAll();
    if (isJsonContentType(reply->rawHeader("Content-Type")) && !body.isEmpty()) {
        QJsonParseError parseError;
        QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            co_return QStringLiteral("Bad response: the JSON answer of GET %1 cannot be decoded\n"
                                     "%2 at offset %3")
                .arg(url.toDisplayString(), parseError.errorString())
                .arg(parseError.offset);
    }
    if (status != 200)
        co_return QStringLiteral("Exception: Server not working");
    co_return std::nullopt;
}

// How every start that went wrong after its preparation ends: the server that may have
// been launched is ended again, the operator is told, and the reason goes to the log.
QCoro::Task<bool> _endFailedStart(QPointer<QWidget> screen, const QString &failure)
{
    co_await stopServer();
    showErrorToast(screen.data(), _startFailedText);
    const auto logFile = co_await getLogsFile();
    if (!logFile || !appendLogRecord(*logFile, logErrorPrefix, failure))
        qWarning("A failed start could not be recorded in the log: %s", qUtf8Printable(failure));
    co_return false;
}

} // namespace

QCoro::Task<bool> startServer(QWidget *givenContext, const ServerSettings &givenSettings)
{
    // Copied before the first wait: the caller's settings may be a temporary, and the
    // screen may go away meanwhile (its notifications then only announce).
    const ServerSettings settings = givenSettings;
    const QPointer<QWidget> screen(givenContext);
    const auto context = [&screen] { return screen.data(); };

    // 1-3. End any copy still running, and give it time to let go of the port and the file.
    showToast(context(), _startingText);
    co_await stopServer();
    co_await QCoro::sleepFor(settings.settleWait);

    // 4. Install the executable when it is missing.
    const auto executable = co_await getServerExecutablePath();
    if (!executable)
        co_return co_await _endFailedStart(screen, executable.error());
    if (!QFileInfo::exists(*executable) && !co_await updateApp(context(), settings)) {
        showErrorToast(context(), _installFailedText);
        co_return false;
    }

    // 5. Update it when the service has a later one.
    if (co_await isThereNewVersion(settings) && !co_await updateApp(context(), settings)) {
        showErrorToast(context(), _startFailedText);
        co_return false;
    }

    // 6. Let every user read and run it; whatever happens, the start goes on.
    co_await platform::grantEveryoneReadExecute(*executable);

    // 7. The log that this start's output goes to.
    const auto logFile = co_await getLogsFile();
    if (!logFile)
        co_return co_await _endFailedStart(screen, logFile.error());

    // 8-10. Launch it in the data folder, its output routed into the log.
    const auto dataFolder = serverDataFolder();
    if (!dataFolder)
        co_return co_await _endFailedStart(screen, dataFolder.error());
    const auto launched = co_await launchServerProcess(*executable, *dataFolder, *logFile);
    if (!launched)
        co_return co_await _endFailedStart(screen, launched.error());

    // 11-13. Give it time to listen, then one request decides.
    co_await QCoro::sleepFor(settings.settleWait);
    const auto failure = co_await _checkAnswer(settings.answerCheckTimeout);
    if (failure)
        co_return co_await _endFailedStart(screen, *failure);
    showToast(context(), _startedText);
    co_return true;
}
