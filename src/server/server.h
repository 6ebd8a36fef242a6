#pragma once

// Server control: where the validator's files live, starting, updating and stopping it.
#include "install/update.h"
#include "server/start.h"
#include "validator/server_files.h"
#include "validator/stop.h"
