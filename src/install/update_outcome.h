#pragma once

// How the last change of the installed build in this process came out, for a report on the
// panel's state: every path that installs a build or gives up on one tells it here, as it
// decides. One process, one event loop: nothing here is shared between threads.

#include <QDateTime>
#include <QString>

#include <optional>

struct UpdateOutcome
{
    enum class Result
    {
        Installed, // a verified build took the executable's place
        Failed,    // an update was tried and the installed build stayed
        Restored,  // a new build that did not answer was replaced by the one before it
    };
    Result result = Result::Failed;
    QDateTime at;   // UTC
    QString detail; // why it failed or was undone, empty otherwise
};

void noteUpdateOutcome(UpdateOutcome::Result result, const QString &detail = QString());

// Nothing until an update of this process has ended.
std::optional<UpdateOutcome> lastUpdateOutcome();
