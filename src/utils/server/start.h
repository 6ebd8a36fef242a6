#pragma once

#include "utils/server/server_settings.h"

#include <QCoroTask>

class QObject;

// Ends any running copy, installs or updates the executable when needed, launches it with
// its output routed into the log, and checks that it answers. True when it answered
// status 200; every false result comes after an error notification on `context`.
QCoro::Task<bool> startServer(QObject *context,
                              const ServerSettings &settings = ServerSettings::fromBuild());
