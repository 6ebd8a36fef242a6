#pragma once

// The fetch of a later build beside the running validator, which it leaves alone, into the
// background pair that the swap then installs (fetched_build.h).

#include "install/update_date_time.h"
#include "install/update_settings.h"
#include "net/download.h"

#include <QCoroTask>

// Fetches the build published at `published` into the background pair: the signature first,
// the downgrade rule, then the body (resumable: a cut transfer keeps its partial file for the
// next call), and verifies it whole. True when a verified pair waits for installFetchedBuild.
// A failure shows nothing: it is an "Error updating: " record. The failure memory decides
// on the publication once its signature is in hand, as for a start's update
// (update.h): a publication held back is not fetched, which the log is told once. The body
// obeys the size cap and the speed limit as every update does.
QCoro::Task<bool> fetchInBackground(UpdateSettings settings, UpdateDateTime published,
                                    DownloadProgressCallback onProgress = {});
