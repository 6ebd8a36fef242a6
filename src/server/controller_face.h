#pragma once

// The validator's controller as the views see it: the running and busy flags, where the
// supervision and the background updates stand, the signals of their changes and of the
// downloads under way, the operations' notices, and the operator's two commands. The
// window's screen and the tray draw one and forward the presses to it. Two kinds stand
// behind it: the controller that starts and watches the validator in this process, and the
// client of a service that does so elsewhere, whose face it mirrors over the control
// channel and which is unreachable while that service does not answer.

#include "base/notifier.h"
#include "install/background_updater.h"
#include "net/download.h"
#include "server/supervisor.h"

#include <QObject>

#include <chrono>
#include <optional>

class ControllerFace : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ControllerFace)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool reachable READ reachable NOTIFY reachableChanged)
public:
    ~ControllerFace() override = default;

    // True only after a start that succeeded; cleared by a stop, an update, a failed start
    // and a server lost while it ran.
    virtual bool running() const = 0;
    // True while a start or an update that the controller began is under way.
    virtual bool busy() const = 0;
    // Where the supervision of the started server stands.
    virtual ServerSupervisor::State supervision() const = 0;
    // While a restart is awaited, how long until it begins; otherwise nothing.
    virtual std::optional<std::chrono::milliseconds> restartWait() const = 0;
    // Where the background updates, which keep a validator that runs for months up to
    // date, stand.
    virtual BackgroundUpdater::State backgroundUpdate() const = 0;
    // Whether the controller behind this face can be reached: always for the one in this
    // process; for a service's, while its channel answers. While it cannot, nothing is known
    // to run or to be under way: the flags are clear and the states at rest.
    virtual bool reachable() const { return true; }

    // The power button: a stop while running, otherwise a start.
    virtual void pressPower() = 0;
    // "Actualizar": the update, which leaves the server stopped.
    virtual void pressUpdate() = 0;

Q_SIGNALS:
    void runningChanged(bool running);
    void busyChanged(bool busy);
    // Once after every change of either flag or both, with both as they now stand.
    void flagsChanged(bool running, bool busy);
    // The download of an update that the controller began: beginning anew, and how far it
    // has come.
    void updateProgressCleared();
    void updateProgressed(const DownloadProgress &progress);
    void supervisionChanged(ServerSupervisor::State state);
    // A restart is due after `wait`.
    void restartWaitBegun(std::chrono::milliseconds wait);
    // What the operator is told, as the actions and the supervision tell it: a view shows
    // each one as it comes, in this order.
    void noticeRaised(NoticeKind kind, const QString &text);
    void backgroundUpdateChanged(BackgroundUpdater::State state);
    // How far the fetch of a build beside the running validator has come.
    void backgroundFetchProgressed(const DownloadProgress &progress);
    void reachableChanged(bool reachable);

protected:
    explicit ControllerFace(QObject *parent = nullptr) : QObject(parent) {}
};
