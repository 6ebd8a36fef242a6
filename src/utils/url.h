#pragma once

// Web access: the validator's address on the local network, handing links to the system,
// and the openers of its pages and configuration file.
#include "utils/url/config_file.h"
#include "utils/url/link_launch.h"
#include "utils/url/openers.h"
#include "utils/url/server_address.h"
