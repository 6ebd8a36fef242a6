#pragma once

#include "net/download.h"
#include "utils/server/server_settings.h"

#include <QCoroTask>

#include <functional>

class QObject;

// How the download of an update is coming along, for whoever shows it: server control only
// reports and draws nothing. `began` comes as the update begins, before anything has been
// received; `progressed` for every piece of the body, with its announced size (-1 when the
// service did not say), and once more, complete, after the last byte, so a listener that
// draws must pace itself. Either may be empty.
struct UpdateProgressCallbacks
{
    std::function<void()> began;
    DownloadProgressCallback progressed;
};

// Downloads the validator server from the update service, verifies the maker's signature
// and only then puts it in the executable's place. True when a verified download has
// replaced (or installed) the executable. Shows its own notifications on `context`, and
// appends an "Error updating: " record to the log on failure. `onProgress` hears how its
// download goes.
QCoro::Task<bool> updateApp(QObject *context, ServerSettings settings = ServerSettings::fromBuild(),
                            UpdateProgressCallbacks onProgress = {});

// Whether the update service publishes a date-time strictly later than the installed
// executable's modification time. False on every failure, silently.
QCoro::Task<bool> isThereNewVersion(ServerSettings settings = ServerSettings::fromBuild());
