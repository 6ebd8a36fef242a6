#pragma once

#include <chrono>
#include <optional>

namespace platform {

// Why moving a file over another failed, as far as retrying is concerned.
enum class ReplaceFailure
{
    // The target is still open elsewhere: on Windows a server just ended by taskkill /F
    // holds its executable a moment longer than the tool takes to return.
    SharingViolation,
    // What Windows reports for a file whose process is still on its way out.
    AccessDenied,
    // Anything else: trying again would only fail again.
    Other,
};

inline constexpr std::chrono::milliseconds replaceRetryStep{100};
inline constexpr std::chrono::milliseconds replaceRetryBound{5000};

// How long to wait before the next attempt at a replace that failed with `failure`, after
// `waited` in all has already been spent waiting: steps of replaceRetryStep, the last one
// cut so that the waits never add up to more than replaceRetryBound. Nothing when the
// failure does not pass with time or the bound is used up: the replace has failed then.
std::optional<std::chrono::milliseconds> replaceRetryWait(ReplaceFailure failure,
                                                          std::chrono::milliseconds waited);

} // namespace platform
