#include "platform/replace_retry.h"

#include <algorithm>

namespace platform {

std::optional<std::chrono::milliseconds> replaceRetryWait(ReplaceFailure failure,
                                                          std::chrono::milliseconds waited)
{
    if (failure == ReplaceFailure::Other || waited >= replaceRetryBound)
        return std::nullopt;
    return std::min(replaceRetryStep,
                    replaceRetryBound - std::max(waited, std::chrono::milliseconds::zero()));
}

} // namespace platform
