// Checks one configuration file path as the opener does, within a bound given in
// milliseconds, prints the fault (or "accepted") and leaves at once: for the suite that
// shows that a check stuck on a share that does not answer keeps no program from ending.

#include "web/config_file.h"

#include <QCoreApplication>

#include <QCoroTask>

#include <chrono>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: check_config_file PATH BOUND_MS\n", stderr);
        return 2;
    }
    const std::chrono::milliseconds bound(QByteArray(argv[2]).toLongLong());
    const auto fault =
        QCoro::waitFor(configFileFaultWithin(QString::fromLocal8Bit(argv[1]), bound));
    std::puts(qPrintable(fault.value_or(QStringLiteral("accepted"))));
    return 0;
}
