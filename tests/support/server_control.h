#pragma once

// Server control doubles for the screen's tests, so that no test starts the real validator.

#include "server/server_controller.h"

namespace fixture {

inline QCoro::Task<bool> failedCall()
{
    co_return false;
}

// Every action completes at once without doing anything: a start or an update fails, so
// the screen stays stopped and idle, automatic start included; a health check passes.
inline ServerControl inertServerControl()
{
    return {
        // Not a coroutine itself: GCC 12 destroys a coroutine's unnamed by-value parameter
        // twice, and the callbacks hold a guarded pointer.
        [](QObject *, StartBuild, LaunchedCallback, UpdateProgressCallbacks) {
            return failedCall();
        },
        []() -> QCoro::Task<void> { co_return; },
        [](QObject *, UpdateProgressCallbacks) { return failedCall(); },
        [](std::chrono::milliseconds) -> QCoro::Task<Result<void>> { co_return {}; },
    };
}

} // namespace fixture
