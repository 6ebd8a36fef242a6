#pragma once

#include "utils/server/server_settings.h"

#include <QCoroTask>

class QObject;

// Downloads the validator server from the update service, verifies the maker's signature
// and only then puts it in the executable's place. True when a verified download has
// replaced (or installed) the executable. Shows its own notifications on `context`, and
// appends an "Error updating: " record to the log on failure.
QCoro::Task<bool> updateApp(QObject *context,
                            ServerSettings settings = ServerSettings::fromBuild());

// Whether the update service publishes a date-time strictly later than the installed
// executable's modification time. False on every failure, silently.
QCoro::Task<bool> isThereNewVersion(ServerSettings settings = ServerSettings::fromBuild());
