#pragma once

// The panel's program as the machine's service: run under the system's service manager, and
// put into it or taken out of it. On Windows the service control manager's service
// "ArdeloValidator"; on Linux systemd runs the program as a plain process from the package's
// unit, so there is nothing to register with and nothing to install from here.

#include "base/result.h"

#include <QString>

#include <optional>

namespace platform {

// The service's name and the name it is shown under.
inline constexpr char16_t systemServiceName[] = u"ArdeloValidator";
inline constexpr char16_t systemServiceDisplayName[] = u"Ardelo Validator";

// Runs `core(argc, argv)`, the headless core (its own QCoreApplication and event loop, on
// this thread), as the system's service when the service manager started this process:
// the manager is told while the core starts, once its event loop runs and while it stops,
// its stop, shutdown and preshutdown requests quit the core's event loop, and the core's
// exit status becomes the service's (non-zero is a failure, which the failure actions
// answer). Started any other way (from a console, by a test) it just runs the core.
// Returns the core's exit status, or 1 when the service manager could not be served.
int runAsSystemService(int argc, char *argv[], int (*core)(int argc, char *argv[]));

// Registers the service to run `program` (an absolute path) with `--service`: started with
// the machine, as NT AUTHORITY\LocalService, restarted by the manager after a failure (5 s,
// 10 s, 30 s, the count reset after a day, failures without a crash too), startable and
// stoppable by the interactive users and by nobody else below the administrators; makes
// the data folder (serviceDataFolder) with rights for the service's account (modify), the
// administrators and the system (full) and the users (read), and only those. An existing
// registration keeps its account (a site may have given it another) and gets the program and the
// rest anew. Administrators only.
Result<void> installSystemService(const QString &program);

// Stops the service, waits for it to end and removes its registration; with `withData`
// the data folder too, which is otherwise left for a later install. Nothing registered is
// no failure. Administrators only.
Result<void> removeSystemService(bool withData);

// Stops the service and waits for it to end, its registration kept: what an upgrade does
// before the program's files are replaced, so that the newer installer finds the service
// registered and keeps the machine in that mode. Nothing registered is no failure.
// Administrators only.
Result<void> stopSystemService();

// The machine's own proxy setting, for a process that has no user's Internet settings (a
// service): on Windows WinHTTP's default configuration, as `netsh winhttp set proxy` writes
// it. `proxies` in WinHTTP's form ("host:port" or "http=host:port;https=host:port"),
// `bypass` its list ("<local>;*.example.com"). Nothing when the machine goes direct.
struct MachineProxy
{
    QString proxies;
    QString bypass;
};
std::optional<MachineProxy> machineProxy();

} // namespace platform
