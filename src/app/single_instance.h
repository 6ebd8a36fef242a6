#pragma once

// One panel per user on the machine, whatever the sessions: the panel's stop ends every
// validator of the user, so a second panel in another session (a remote desktop beside the
// console, a second desktop session) would end the first one's validator at each start.
// The first launch holds two lock files, the account's and its session's, and listens on a
// local socket of its session. A later launch in the same session finds the session's lock
// held, asks the first over the socket to bring its window to the front, and leaves; one in
// another session takes its session's lock but finds the account's held, and leaves with a
// message. A panel that was killed leaves locks whose owner no longer runs, which the next
// launch takes over, and a socket file that it replaces; so is a lock whose process id now
// belongs to another program. A lock that cannot be taken, or that belongs to another user,
// is a failure: the launch must end, as it cannot tell whether it is alone.

#include "base/result.h"
#include "platform/platform.h"

#include <QJsonObject>
#include <QLockFile>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLocalServer;

class SingleInstance final
{
    Q_DISABLE_COPY_MOVE(SingleInstance)
public:
    // Takes the locks when no other panel of this user runs, and then listens. `names`
    // default to the platform's names for the panel.
    SingleInstance();
    explicit SingleInstance(const platform::SingleInstanceNames &names);
    ~SingleInstance();

    // Whether this launch is the user's panel.
    bool isFirst() const { return m_server != nullptr; }
    // Whether the user's panel runs in another session, which this launch cannot reach.
    bool isOpenInAnotherSession() const { return m_inAnotherSession; }
    // Why the locks could not be taken nor found held by this user's panel, if so.
    const std::optional<QString> &failure() const { return m_failure; }

    // The first panel's window, which requests from later launches bring to the front.
    void setWindow(QWidget *window) { m_window = window; }
    // What the first panel answers a status request with (`--status`); without it, such a
    // request is refused.
    void setStatusProvider(std::function<QJsonObject()> provider)
    {
        m_statusProvider = std::move(provider);
    }

    // From a later launch of the same session: asks the first panel to show its window and
    // waits, a few seconds at most, until it says it did. False when it could not be reached.
    bool bringFirstToFront();

private:
    void takeLocks(const platform::SingleInstanceNames &names);
    bool takeLock(QLockFile &lock);
    void onRequest();

    std::optional<QLockFile> m_sessionLock;
    std::optional<QLockFile> m_accountLock;
    QString m_serverName;
    std::unique_ptr<QLocalServer> m_server;
    std::optional<QString> m_failure;
    bool m_inAnotherSession = false;
    QPointer<QWidget> m_window;
    std::function<QJsonObject()> m_statusProvider;
};

// Asks the panel of this session for its status over its socket, without taking any of its
// locks, within `timeoutMs`: the object it answered, or why there was none (no panel runs in
// this session, it did not answer in time, its answer was no status).
Result<QJsonObject> askPanelForStatus(int timeoutMs);

// What a launch says, on standard error and in a message box, when the user's panel runs in
// another session.
QString openInAnotherSessionText();

// Shows openInAnotherSessionText() in a modal message box, titled as the panel, until the
// operator closes it.
void showOpenInAnotherSession();

// Raises `window` above the others and gives it the keyboard, restoring it first if it was
// minimised or hidden.
void bringWindowToFront(QWidget *window);
