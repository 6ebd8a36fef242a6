#include "app/single_instance.h"

#include "platform/platform.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QThread>
#include <QWidget>

namespace {

Q_LOGGING_CATEGORY(lcSingleInstance, "ardelo.window.instance")

const QByteArray showRequest = "show\n";
const QByteArray shownAnswer = "shown\n";
// Answered with the status as one line of compact JSON, then the panel hangs up.
const QByteArray statusRequest = "status\n";
// A status is a few hundred bytes; a longer answer is no status.
constexpr qint64 maxStatusBytes = 64 * 1024;
// A first panel that has just taken the lock may not listen yet; it is given this long.
constexpr int reachFirstMs = 5000;
constexpr int retryMs = 100;
// How long a lock may name nobody before it counts as left by a panel that was ended while
// it made it: far longer than the moment between a lock's creation and its write.
constexpr qint64 emptyLockGraceMs = 10000;

} // namespace

void bringWindowToFront(QWidget *window)
{
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

namespace {

const QString applicationName = QStringLiteral("ardelo-validator");

} // namespace

QString openInAnotherSessionText()
{
    return QStringLiteral("Ardelo Validator ya está abierto en otra sesión de este usuario.");
}

void showOpenInAnotherSession()
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Ardelo Validator"),
                    openInAnotherSessionText(), QMessageBox::Ok);
    box.exec();
}

SingleInstance::SingleInstance()
{
    const auto names = platform::singleInstanceNames(applicationName);
    if (!names) {
        m_failure = names.error();
        return;
    }
    takeLocks(*names);
}

SingleInstance::SingleInstance(const platform::SingleInstanceNames &names)
{
    takeLocks(names);
}

void SingleInstance::takeLocks(const platform::SingleInstanceNames &names)
{
    m_serverName = names.serverName;
    // The session's lock first: a launch that finds it held has the panel of its own
    // session to bring forward, whose window it can reach.
    if (!takeLock(m_sessionLock.emplace(names.sessionLockFile)))
        return;
    if (!takeLock(m_accountLock.emplace(names.accountLockFile))) {
        m_inAnotherSession = !m_failure;
        // This launch ends at once: the next one of its session is to find no panel here.
        m_sessionLock->unlock();
        return;
    }
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Whoever held the lock is gone, so a socket left under the name is a killed panel's.
    QLocalServer::removeServer(m_serverName);
    if (!server->listen(m_serverName))
        qCWarning(lcSingleInstance)
            << "later launches cannot reach this panel:" << server->errorString();
    QObject::connect(server.get(), &QLocalServer::newConnection, server.get(),
                     [this] { onRequest(); });
    m_server = std::move(server);
}

namespace {

// A panel writes who it is into its lock as it makes it. One that still names nobody a
// while later was left by a panel ended in between (a kill, a power cut), and with no
// owner to ask about it would otherwise count as a running panel for ever.
bool isLeftEmpty(const QLockFile &lock)
{
    qint64 pid = 0;
    QString host;
    QString application;
    if (lock.getLockInfo(&pid, &host, &application))
        return false;
    const QFileInfo file(lock.fileName());
    const qint64 age = file.lastModified().msecsTo(QDateTime::currentDateTime());
    return file.exists() && qAbs(age) > emptyLockGraceMs;
}

} // namespace

bool SingleInstance::takeLock(QLockFile &lock)
{
    // A panel runs for weeks: the lock must never count as stale by its age, only when its
    // owner is gone or its process id has passed to another program, which QLockFile
    // checks by the process id and program name it holds.
    lock.setStaleLockTime(0);
    if (lock.tryLock(0))
        return true;
    const QString lockFile = lock.fileName();
    if (lock.error() == QLockFile::LockFailedError && isLeftEmpty(lock)) {
        qCWarning(lcSingleInstance) << "took over the lock file" << lockFile
                                    << "that names no panel: one was ended as it made it";
        lock.removeStaleLockFile();
        if (lock.tryLock(0))
            return true;
    }
    if (lock.error() == QLockFile::LockFailedError) {
        // Held by a live panel, which must be this user's: another user's lock here could
        // only be a trap.
        if (!platform::isOwnedByThisUser(lockFile))
            m_failure = QStringLiteral("the lock file %1 belongs to another user").arg(lockFile);
        return false;
    }
    m_failure = QStringLiteral("cannot take the lock file %1 (%2)")
                    .arg(lockFile, lock.error() == QLockFile::PermissionError
                                       ? QStringLiteral("no permission")
                                       : QStringLiteral("an unknown error"));
    return false;
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::onRequest()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine())
                return;
            const QByteArray request = socket->readLine();
            if (request == statusRequest) {
                if (m_statusProvider)
                    socket->write(QJsonDocument(m_statusProvider()).toJson(QJsonDocument::Compact) +
                                  '\n');
                return socket->disconnectFromServer();
            }
            if (request != showRequest)
                return socket->disconnectFromServer();
            if (m_window) {
                bringWindowToFront(m_window);
                qCInfo(lcSingleInstance) << "window brought to the front for another launch";
            }
            socket->write(shownAnswer);
            socket->disconnectFromServer();
        });
    }
}

bool SingleInstance::bringFirstToFront()
{
    qint64 pid = 0;
    QString host;
    QString application;
    if (m_sessionLock && m_sessionLock->getLockInfo(&pid, &host, &application))
        platform::allowToComeToFront(pid);

    const QDeadlineTimer deadline(reachFirstMs);
    QLocalSocket socket;
    while (true) {
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        if (deadline.hasExpired()) {
            qCWarning(lcSingleInstance)
                << "the running panel did not answer:" << socket.errorString();
            return false;
        }
        QThread::msleep(retryMs);
    }
    socket.write(showRequest);
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime()))) {
            qCWarning(lcSingleInstance)
                << "the running panel did not answer:" << socket.errorString();
            return false;
        }
    }
    return socket.readLine() == shownAnswer;
}

Result<QJsonObject> askPanelForStatus(int timeoutMs)
{
    const auto names = platform::singleInstanceNames(applicationName);
    if (!names)
        return Result<QJsonObject>::failure(names.error());
    // A panel that runs listens already: no retry, unlike a launch that may meet one that
    // has only just taken its lock.
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(names->serverName);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return Result<QJsonObject>::failure(
            QStringLiteral("no panel answers in this session (%1)").arg(socket.errorString()));
    socket.write(statusRequest);
    QByteArray answer;
    while (!answer.endsWith('\n')) {
        if (socket.bytesAvailable() == 0 &&
            (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime()))))
            return Result<QJsonObject>::failure(
                answer.isEmpty() && socket.state() != QLocalSocket::ConnectedState
                    ? QStringLiteral("the panel gave no status")
                    : QStringLiteral("the panel did not answer in time (%1)")
                          .arg(socket.errorString()));
        answer += socket.read(maxStatusBytes + 1 - answer.size());
        if (answer.size() > maxStatusBytes)
            return Result<QJsonObject>::failure(QStringLiteral("the panel's answer is too long"));
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(answer, &error);
    if (!document.isObject())
        return Result<QJsonObject>::failure(
            QStringLiteral("the panel's answer is no status: %1").arg(error.errorString()));
    return document.object();
}
