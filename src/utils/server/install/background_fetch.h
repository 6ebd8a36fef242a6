#pragma once

// The fetch of a later build beside the running validator, which it leaves alone, into the
// background pair that the swap then installs (fetched_build.h).

#include "net/download.h"
#include "utils/server/install/update_date_time.h"
#include "utils/server/server_settings.h"

#include <QCoroTask>

// Whether the automatic updates leave `published` alone for now: its update failed by its own
// fault less than `failedPublicationPause` ago. The log is told so once.
QCoro::Task<bool> leftAlone(ServerSettings settings, UpdateDateTime published);

// Fetches the build published at `published` into the background pair: the signature first,
// the downgrade rule, then the body (resumable: a cut transfer keeps its partial file for the
// next call), and verifies it whole. True when a verified pair waits for installFetchedBuild.
// A failure shows nothing: it is an "Error updating: " record, and one that lies in the
// publication is remembered as for a start's update. The body obeys the size cap and the
// speed limit as every update does.
QCoro::Task<bool> fetchInBackground(ServerSettings settings, UpdateDateTime published,
                                    DownloadProgressCallback onProgress = {});
