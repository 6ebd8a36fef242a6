/*
 * Holds the latest update outcome in memory, each note replacing the one before.
 */
#include "install/update_outcome.h"

namespace {

std::optional<UpdateOutcome> &lastOutcome()
{
    static std::optional<UpdateOutcome> outcome;
    return outcome;
}

} // namespace

void noteUpdateOutcome(UpdateOutcome::Result result, const QString &detail)
{
    lastOutcome() = UpdateOutcome{result, QDateTime::currentDateTimeUtc(), detail};
}

std::optional<UpdateOutcome> lastUpdateOutcome()
{
    // A copy: later notes leave it unchanged.
    return lastOutcome();
}
