#include "platform/system_service.h"

namespace platform {

namespace {

Result<void> notHere()
{
    return Result<void>::failure(
        QStringLiteral("on this system the package's systemd unit is the service: "
                       "systemctl enable --now ardelo-validator"));
}

} // namespace

int runAsSystemService(int argc, char *argv[], int (*core)(int argc, char *argv[]))
{
    // systemd starts the unit's program as a plain process and stops it with SIGTERM.
    return core(argc, argv);
}

Result<void> installSystemService(const QString &)
{
    return notHere();
}

Result<void> removeSystemService(bool)
{
    return notHere();
}

Result<void> stopSystemService()
{
    return notHere();
}

std::optional<MachineProxy> machineProxy()
{
    // The unit's environment carries the proxy (https_proxy and no_proxy), which the
    // system's own proxy lookup reads.
    return std::nullopt;
}

} // namespace platform
