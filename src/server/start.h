#pragma once

#include "base/notifier.h"
#include "install/update.h"
#include "server/server_process.h"
#include "server/server_settings.h"

#include <QCoroTask>

#include <functional>

// Hears of every server a start launches, right after the launch.
using LaunchedCallback = std::function<void(const LaunchedServerHandle &)>;

// What a start does about the build before it launches it.
enum class StartBuild
{
    // Updates it when the service publishes a later one: a start looks at the service.
    UpdateWhenNewer,
    // Moves the pair fetched and verified in the background into place once the running
    // copy has ended, keeping the build it replaces: the swap asks the service nothing. A
    // pair that fails is recorded in the log, and the installed build starts as it was.
    SwapInFetched,
};

// Ends any running copy, installs or updates the executable when needed, launches it with
// its output routed into the log, and checks that it answers. True when it answered
// status 200; every false result comes after an error notice through `notifier`.
// `onLaunched` hears of every server the start launches, right after the launch, so that
// the caller can watch the one that answered for its end. `onUpdateProgress` hears how the
// download of each update that the start makes goes.
QCoro::Task<bool> startServer(Notifier notifier,
                              StartSettings settings = StartSettings::fromBuild(),
                              LaunchedCallback onLaunched = {},
                              UpdateProgressCallbacks onUpdateProgress = {},
                              StartBuild build = StartBuild::UpdateWhenNewer);
