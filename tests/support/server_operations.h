#pragma once

// Server operation doubles for the screen's tests, so that no test starts the real validator.

#include "server/server_controller.h"

namespace fixture {

inline QCoro::Task<bool> failedCall()
{
    co_return false;
}

// Every action completes at once without doing anything: a start or an update fails, so
// the screen stays stopped and idle, automatic start included; a health check passes.
inline ServerOperations inertServerOperations()
{
    return {
        // Not a coroutine itself: GCC 12 destroys a coroutine's unnamed by-value parameter
        // twice, and the callbacks hold a guarded pointer.
        [](Notifier, StartBuild, LaunchedCallback, UpdateProgressCallbacks) {
            return failedCall();
        },
        []() -> QCoro::Task<void> { co_return; },
        [](Notifier, UpdateProgressCallbacks) { return failedCall(); },
        [](std::chrono::milliseconds) -> QCoro::Task<Result<void>> { co_return {}; },
    };
}

} // namespace fixture
