#pragma once

// Web access: the validator's address on the local network, handing links to the system,
// and the openers of its pages and configuration file.
#include "web/config_file.h"
#include "web/link_launch.h"
#include "web/openers.h"
#include "web/server_address.h"
