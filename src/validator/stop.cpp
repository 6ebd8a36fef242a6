#include "validator/stop.h"

#include "platform/platform.h"
#include "validator/validator.h"

QCoro::Task<void> stopServer()
{
    // The panel keeps no handle on the server, so it ends it by name, every copy at once:
    // a copy that someone else started would hold the port and lock the executable too.
    co_await platform::killProcessesNamed(validator::executableName);
}
