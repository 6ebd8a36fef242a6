#pragma once

// The panel's state as one JSON object, for a monitoring agent that asks for it: whether the
// validator runs and answers, its process and how long it has run, the installed build, the
// restarts of the last day, the last start and update, the background updates and the log.
// Times are ISO 8601 in UTC, lengths in whole seconds, states lower-case names that stay as
// they are from one release to the next; what is not known is null.

#include "install/update_settings.h"
#include "server/server_controller.h"

#include <QJsonObject>

// Built from `controller` and the data folder's files at the moment of the call; the
// installed build's signature is read with the keys of `settings`.
QJsonObject statusReport(const ServerController &controller,
                         const UpdateSettings &settings = UpdateSettings::fromBuild());

// Whether a report says that the validator runs and answers its checks.
bool reportsAnswering(const QJsonObject &report);
