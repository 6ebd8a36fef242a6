#pragma once

// The four openers behind the screen's interface buttons: the validator's log page, its
// configuration file, and its administrative and client pages. Each takes the running
// flag as it stood at the click, tells the operator of every failure, and hands its link
// to the system without waiting for it.

#include "web/link_launch.h"

#include <QCoroTask>
#include <QString>

#include <chrono>

struct OpenerSettings
{
    // The domain, beginning with ".", under which gym addresses are hosted.
    QString hostingSuffix;
    LinkLauncher launcher;
    // A configuration request that makes no progress for this long has failed, so that a
    // server that accepts and never answers still gets the operator an answer.
    std::chrono::milliseconds configStallTimeout{30000};
    // The checks of the configuration file ask the file system, which a network share that
    // is gone can keep waiting for a long time: past this, the file is not opened.
    std::chrono::milliseconds configFileCheckTimeout{3000};

    static OpenerSettings fromBuild();
};

QCoro::Task<void> launchLogsURL(Notifier notifier, bool running,
                                OpenerSettings settings = OpenerSettings::fromBuild());
QCoro::Task<void> launchConfigURL(Notifier notifier, bool running,
                                  OpenerSettings settings = OpenerSettings::fromBuild());
QCoro::Task<void> launchAdminURL(Notifier notifier, bool running,
                                 OpenerSettings settings = OpenerSettings::fromBuild());
QCoro::Task<void> launchClientsURL(Notifier notifier, bool running,
                                   OpenerSettings settings = OpenerSettings::fromBuild());

// The host of a server base address: what lies between "//" and the port.
std::optional<QString> hostOfBaseAddress(const QString &baseAddress);

// The gym identifier of a gymUrl: the text after its first "//", up to the first
// `hostingSuffix`, or where that does not occur up to the next "//" or the end.
std::optional<QString> gymIdentifierOf(const QString &gymUrl, const QString &hostingSuffix);
