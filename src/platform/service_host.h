#pragma once

// What the validator's system service needs of the operating system beyond the panel's
// own: the machine's data folder for it, the group its control channel admits, and an
// orderly end when the system asks for one.

#include <QString>

#include <optional>

namespace platform {

// The folder that the service keeps the validator, its signatures, its log and its crash
// traces in, one for the machine: on Windows %ProgramData%\Ardelo\Validator; elsewhere the
// state folder that systemd hands the unit ($STATE_DIRECTORY, its first entry when it
// names several), else /var/lib/ardelo-validator. Nothing when the system names none.
std::optional<QString> serviceDataFolder();

// The group whose members may use the service's control channel on Linux: the service's
// own group, the one its unit runs it with (Group=ardelo-validator), so that the unit alone
// says who may press its buttons; `fallback` where that group has no name. On Windows,
// where the channel's rights are its own, `fallback`.
QString serviceChannelGroup(const QString &fallback);

// Makes the signals by which the system or an operator asks the process to end (SIGTERM,
// SIGINT; on Windows a console's Ctrl+C, Ctrl+Break and close) quit the running
// QCoreApplication's event loop, so that the process ends the way it would on its own
// instead of being cut off in the middle of a step. Call it once, with the application
// made. A failure to set it up goes to the "ardelo.platform" category; the signals then
// keep their default action.
void quitOnTerminationRequest();

} // namespace platform
