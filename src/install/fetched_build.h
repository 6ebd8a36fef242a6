#pragma once

// Installing the build that the background fetch left beside the executable, at the swap.

#include "base/result.h"
#include "install/update_settings.h"

#include <QCoroTask>

// Puts the fetched pair in place, as an update does, keeping the build it replaces; the
// server must have been stopped. The pair is verified again first: hours may have passed.
QCoro::Task<Result<void>> installFetchedBuild(UpdateSettings settings);
