// Prints the server base address that the panel would take on this machine, for the
// suite that sets up network interfaces of its own in a namespace of its own.

#include "web/server_address.h"

#include <QCoreApplication>

#include <QCoroTask>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::puts(qPrintable(QCoro::waitFor(getCurrentNetworkIP())));
    return 0;
}
