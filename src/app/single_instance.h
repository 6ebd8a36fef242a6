#pragma once

// One panel per user and session. The first launch holds a lock file and listens on a
// local socket; a later launch finds the lock held, asks the first over the socket to bring
// its window to the front, and leaves. A panel that was killed leaves a lock whose owner no
// longer runs, which the next launch takes over, and a socket file that it replaces.

#include <QLockFile>
#include <QPointer>
#include <QString>

#include <memory>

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

    // The first panel's window, which requests from later launches bring to the front.
    void setWindow(QWidget *window) { m_window = window; }

    // From a later launch: asks the first panel to show its window and waits, a few seconds
    // at most, until it says it did. False when it could not be reached.
    bool bringFirstToFront();

private:
    void onRequest();

    QLockFile m_lock;
    QString m_serverName;
    std::unique_ptr<QLocalServer> m_server;
    QPointer<QWidget> m_window;
};

// Raises `window` above the others and gives it the keyboard, restoring it first if it was
// minimised or hidden.
void bringWindowToFront(QWidget *window);
