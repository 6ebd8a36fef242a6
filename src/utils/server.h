#pragma once

// Server control: where the validator's files live, starting, updating and stopping it.
#include "utils/server/install/update.h"
#include "utils/server/server_files.h"
#include "utils/server/start.h"
#include "utils/server/stop.h"
