/*
 * Takes a snapshot of the controller, its supervisor and its background updater, together with the
 * files in the data folder, and turns it into one JSON object. Small helpers convert times,
 * lengths and states, so that each unknown value becomes null in one place. Nothing is cached
 * here: each call reads the executable's date and signature timestamp again. A second function
 * reads such a report back and needs only two of its keys.
 */
#include "server/status_report.h"

#include "install/installed_build.h"
#include "install/update_outcome.h"
#include "validator/server_files.h"
#include "validator/validator.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QTimeZone>

namespace {

// As long as the supervisor remembers restarts: it drops older ones when it records a new one, so
// a longer span here could count too few.
constexpr std::chrono::hours restartSpan{24};

QJsonValue isoTime(const QDateTime &at)
{
    // An invalid time would otherwise be written as an empty string, which a reader could not tell
    // from a malformed one.
    if (!at.isValid())
        return QJsonValue::Null;
    return at.toUTC().toString(Qt::ISODate);
}

QJsonValue seconds(std::optional<std::chrono::milliseconds> length)
{
    if (!length)
        return QJsonValue::Null;
    // Cut down, not rounded: 4200 ms gives 4, where the operator's restart text rounds up to 5. A
    // restart less than a second away therefore reads 0, while null means that none is awaited.
    return qint64(std::chrono::duration_cast<std::chrono::seconds>(*length).count());
}

// These names are what agents compare against, so an enumerator may be renamed but its string must
// stay. With no default case, a compiler can warn when a new state lacks a name.
QString nameOf(ServerSupervisor::State state)
{
    switch (state) {
    case ServerSupervisor::State::Idle:
        return QStringLiteral("idle");
    case ServerSupervisor::State::Starting:
        return QStringLiteral("starting");
    case ServerSupervisor::State::Watching:
        return QStringLiteral("watching");
    case ServerSupervisor::State::Recovering:
        return QStringLiteral("recovering");
    case ServerSupervisor::State::Waiting:
        return QStringLiteral("waiting");
    case ServerSupervisor::State::Restarting:
        return QStringLiteral("restarting");
    }
    return QStringLiteral("unknown");
}

QString nameOf(BackgroundUpdater::State state)
{
    switch (state) {
    case BackgroundUpdater::State::Off:
        return QStringLiteral("off");
    case BackgroundUpdater::State::Waiting:
        return QStringLiteral("waiting");
    case BackgroundUpdater::State::Checking:
        return QStringLiteral("checking");
    case BackgroundUpdater::State::AwaitingRollout:
        return QStringLiteral("awaiting_rollout");
    case BackgroundUpdater::State::Fetching:
        return QStringLiteral("fetching");
    case BackgroundUpdater::State::Ready:
        return QStringLiteral("ready");
    case BackgroundUpdater::State::Swapping:
        return QStringLiteral("swapping");
    }
    return QStringLiteral("unknown");
}

QString nameOf(UpdateOutcome::Result result)
{
    switch (result) {
    case UpdateOutcome::Result::Installed:
        return QStringLiteral("installed");
    case UpdateOutcome::Result::Failed:
        return QStringLiteral("failed");
    case UpdateOutcome::Result::Restored:
        return QStringLiteral("restored");
    }
    return QStringLiteral("unknown");
}

QJsonValue lastStartOf(const ServerController &controller)
{
    const auto &start = controller.lastStart();
    if (!start)
        return QJsonValue::Null;
    return QJsonObject{
        {QStringLiteral("result"),
         start->succeeded ? QStringLiteral("succeeded") : QStringLiteral("failed")},
        {QStringLiteral("at"), isoTime(start->at)},
        {QStringLiteral("by"), start->by == ServerSupervisor::StartBy::Operator
                                   ? QStringLiteral("operator")
                                   : QStringLiteral("panel")},
    };
}

QJsonValue lastUpdate()
{
    const auto update = lastUpdateOutcome();
    if (!update)
        return QJsonValue::Null;
    QJsonObject object{
        {QStringLiteral("result"), nameOf(update->result)},
        {QStringLiteral("at"), isoTime(update->at)},
    };
    // Left out when empty, not set to null, so a reader must allow for the key being absent.
    if (!update->detail.isEmpty())
        object.insert(QStringLiteral("detail"), update->detail);
    return object;
}

// What is installed, read from the files now: the executable's modification time, which
// the update service's date-time is compared with, and the signed timestamp of the
// signature it was accepted with.
QJsonValue installedBuild(const QString &dataFolder, const QByteArray &publicKeys)
{
    // An empty path would make QDir look in the current working directory and report whatever
    // executable lies there.
    if (dataFolder.isEmpty())
        return QJsonValue::Null;
    const QString executable = QDir(dataFolder).filePath(validator::executableName);
    const QFileInfo file(executable);
    if (!file.exists())
        return QJsonValue::Null;
    // Without a readable timestamp only signed_at is null; the file's own date is still reported.
    const auto signedAt = installedTimestamp(InstallPaths::beside(executable), publicKeys);
    return QJsonObject{
        {QStringLiteral("date_time"), isoTime(file.lastModified())},
        {QStringLiteral("signed_at"),
         signedAt ? isoTime(QDateTime::fromSecsSinceEpoch(*signedAt, QTimeZone::utc()))
                  : QJsonValue(QJsonValue::Null)},
    };
}

} // namespace

QJsonObject statusReport(const ServerController &controller, const UpdateSettings &settings)
{
    const ServerSupervisor &supervisor = controller.supervisor();
    const BackgroundUpdater &updater = controller.backgroundUpdater();
    const auto pid = supervisor.watchedProcessId();
    const auto &start = controller.lastStart();
    const bool running = controller.running();
    // A failed lookup becomes an empty path, which makes both the build and the log null while the
    // rest of the report stands.
    const auto folder = serverDataFolder();
    const QString dataFolder = folder ? *folder : QString();

    // The miss count is cleared when a watch begins, so a server just started counts as answering
    // before its first health check. One miss turns answering false while the server may still be
    // running, since the supervisor gives up only after several in a row. The pid and uptime come
    // from the supervisor's watch and are null outside it. The time in started_at is that of the
    // last start, so it is given only if that start succeeded and the validator runs now.
    return QJsonObject{
        {QStringLiteral("running"), running},
        {QStringLiteral("answering"), running && supervisor.missedChecks() == 0},
        {QStringLiteral("busy"), controller.busy()},
        {QStringLiteral("supervision"), nameOf(supervisor.state())},
        {QStringLiteral("pid"), pid ? QJsonValue(*pid) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("uptime_s"), seconds(supervisor.runningFor())},
        {QStringLiteral("started_at"),
         running && start && start->succeeded ? isoTime(start->at) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("missed_checks"), supervisor.missedChecks()},
        {QStringLiteral("restart_in_s"), seconds(supervisor.restartWait())},
        {QStringLiteral("restarts_24h"), supervisor.restartsWithin(restartSpan)},
        {QStringLiteral("last_start"), lastStartOf(controller)},
        {QStringLiteral("last_update"), lastUpdate()},
        {QStringLiteral("build"), installedBuild(dataFolder, settings.updatePublicKey)},
        {QStringLiteral("updater"),
         QJsonObject{
             {QStringLiteral("state"), nameOf(updater.state())},
             {QStringLiteral("next_check_at"), isoTime(updater.nextCheckAt())},
         }},
        {QStringLiteral("log"),
         dataFolder.isEmpty()
             ? QJsonValue(QJsonValue::Null)
             : QJsonValue(QDir::toNativeSeparators(
                   QDir(dataFolder)
                       .filePath(validator::logFolderName + u'/' + validator::logFileName)))},
    };
}

bool reportsAnswering(const QJsonObject &report)
{
    // A missing key or a value that is not a boolean reads as false, so an empty report counts as
    // not answering.
    return report.value(QStringLiteral("running")).toBool() &&
           report.value(QStringLiteral("answering")).toBool();
}
