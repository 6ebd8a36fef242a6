#pragma once

// One panel per user and session. The first launch holds a lock file and listens on a
// local socket; a later launch finds the lock held, asks the first over the socket to bring
// its window to the front, and leaves. A panel that was killed leaves a lock whose owner no
// longer runs, which the next launch takes over, and a socket file that it replaces; so is
// a lock whose process id now belongs to another program. A lock that cannot be taken, or
// that belongs to another user, is a failure: the launch must end, as it cannot tell
// whether it is alone.

#include <QLockFile>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QLocalServer;
class QWidget;

class SingleInstance final
{
    Q_DISABLE_COPY_MOVE(SingleInstance)
public:
    // Takes the lock when no other panel of this user and session runs, and then listens.
    // `lockFile` and `serverName` default to the platform's names for the panel.
    SingleInstance();
    SingleInstance(const QString &lockFile, const QString &serverName);
    ~SingleInstance();

    // Whether this launch is the panel of its session.
    bool isFirst() const { return m_server != nullptr; }
    // Why the lock could not be taken nor found held by this user's panel, if so.
    const std::optional<QString> &failure() const { return m_failure; }

    // The first panel's window, which requests from later launches bring to the front.
    void setWindow(QWidget *window) { m_window = window; }

    // From a later launch: asks the first panel to show its window and waits, a few seconds
    // at most, until it says it did. False when it could not be reached.
    bool bringFirstToFront();

private:
    void takeLock(QLockFile &lock);
    void onRequest();

    std::optional<QLockFile> m_lock;
    QString m_serverName;
    std::unique_ptr<QLocalServer> m_server;
    std::optional<QString> m_failure;
    QPointer<QWidget> m_window;
};

// Raises `window` above the others and gives it the keyboard, restoring it first if it was
// minimised or hidden.
void bringWindowToFront(QWidget *window);
