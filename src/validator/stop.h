#pragma once

#include <QCoroTask>

// Forcibly ends every running copy of the validator server, found by its image name, and
// waits for that to be done. Never fails: no server running is a normal outcome.
QCoro::Task<void> stopServer();
