#pragma once

// The foreground update: "Actualizar", and a start's install and update, under the busy
// overlay with their own notifications. The service's protocol is update_service.h, the
// background fetch background_fetch.h, the swap's install fetched_build.h.

#include "base/notifier.h"
#include "install/update_date_time.h"
#include "install/update_service.h"
#include "install/update_settings.h"
#include "net/download.h"

#include <QCoroTask>

#include <functional>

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
// replaced (or installed) the executable. Tells the operator through `notifier`, and
// appends an "Error updating: " record to the log on failure. `onProgress` hears how its
// download goes.
QCoro::Task<bool> updateApp(Notifier notifier,
                            UpdateSettings settings = UpdateSettings::fromBuild(),
                            UpdateProgressCallbacks onProgress = {});

// What an automatic update (a start's, or one in the background) came to.
enum class AutomaticUpdate
{
    NoneNewer, // the service has no later build, or could not be asked
    Updated,   // a verified download has taken the executable's place
    Failed,    // an update was tried and failed; the installed build stays
    HeldBack,  // the published build failed by its own fault not long ago: left alone
};

// The updates that nobody asked for go under the failure memory (failure_memory.h): a
// publication whose fetch failed by its own fault (its signature, its body, its size, the
// downgrade rule, a refused request for the build or its signature) is not fetched again
// for `failedPublicationPause`, known by its date-time and its signature, so that a later
// publication, or one fixed in place with a new signature, is fetched at once. Only the
// signature is asked for before the memory decides. "Actualizar" goes through updateApp
// and always tries.

// isThereNewVersion, then updateApp's steps when it is true. A held-back publication shows
// nothing; the log is told once.
QCoro::Task<AutomaticUpdate> updateWhenNewer(Notifier notifier,
                                             UpdateSettings settings = UpdateSettings::fromBuild(),
                                             UpdateProgressCallbacks onProgress = {});

// A start's install of a missing executable, or of one that no longer matches its
// signature: updateApp's steps. A held-back publication is not fetched: the result is
// HeldBack, and an "Error updating: " record says that nothing can be started and why, at
// every such start.
QCoro::Task<AutomaticUpdate> installForAStart(Notifier notifier,
                                              UpdateSettings settings = UpdateSettings::fromBuild(),
                                              UpdateProgressCallbacks onProgress = {});
