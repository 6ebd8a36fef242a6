#pragma once

#include "base/notifier.h"
#include "install/update_date_time.h"
#include "install/update_settings.h"
#include "net/download.h"

#include <QCoroTask>

#include <functional>
#include <optional>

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

// Whether the update service publishes a date-time strictly later than the installed
// executable's modification time. False on every failure, silently.
QCoro::Task<bool> isThereNewVersion(UpdateSettings settings = UpdateSettings::fromBuild());

// A failed update: why, and whether the reason lies in the publication (its signature, its
// size, the downgrade rule, a stall, a refused status) rather than in the connection or on
// this machine.
struct UpdateFailure
{
    QString description;
    bool publicationAtFault = false;
};

// The service's publication when it is later than the installed executable; nothing when it
// is not, and on every failure, which only the diagnostics hear of.
QCoro::Task<std::optional<UpdateDateTime>> newerPublication(UpdateSettings settings);

// Whether the automatic updates leave `published` alone for now: its update failed by its own
// fault less than `failedPublicationPause` ago. The log is told so once.
QCoro::Task<bool> isHeldBack(UpdateSettings settings, UpdateDateTime published);

// Fetches the build published at `published` beside the running validator, which it leaves
// alone, into the background pair: the signature first, the downgrade rule, then the body
// (resumable: a cut transfer keeps its partial file for the next call), and verifies it whole.
// True when a verified pair waits for installFetchedBuild. A failure shows nothing: it is an
// "Error updating: " record, and one that lies in the publication is remembered as for a
// start's update. The body obeys the size cap and the speed limit as every update does.
QCoro::Task<bool> fetchInBackground(UpdateSettings settings, UpdateDateTime published,
                                    DownloadProgressCallback onProgress = {});

// Puts the fetched pair in place, as an update does, keeping the build it replaces; the
// server must have been stopped. The pair is verified again first: hours may have passed.
QCoro::Task<Result<void>> installFetchedBuild(UpdateSettings settings);

// What an automatic update (a start's, or one in the background) came to.
enum class AutomaticUpdate
{
    NoneNewer, // the service has no later build, or could not be asked
    Updated,   // a verified download has taken the executable's place
    Failed,    // an update was tried and failed; the installed build stays
    HeldBack,  // the published build failed by its own fault not long ago: left alone
};

// isThereNewVersion, then updateApp when it is true, for the updates that nobody asked for.
// A publication whose update fails for a reason that lies in it (its signature, its size,
// the downgrade rule, a stall, a refused status) is remembered with the user's values and
// not downloaded again for `failedPublicationPause`, which the log is told once; a later
// publication is fetched at once. "Actualizar" goes through updateApp and always tries.
QCoro::Task<AutomaticUpdate> updateWhenNewer(Notifier notifier,
                                             UpdateSettings settings = UpdateSettings::fromBuild(),
                                             UpdateProgressCallbacks onProgress = {});
