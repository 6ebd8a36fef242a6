#pragma once

// The address under which the validator is reached on the local network: the machine's
// own IPv4 address rather than localhost, so that the links the panel opens, and the
// address it passes to the server's pages, name this computer for everyone on the network.

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>

// "http://" + the first IPv4 address, in interface order and each interface's address
// order, that is neither loopback nor link-local, + ":5001"; "http://localhost:5001" when
// there is none. Addresses are weighed one by one, not by the interface that holds them.
QString serverBaseAddressFrom(const QList<QList<QHostAddress>> &interfaceAddresses);

// The server base address for the interfaces the system lists now; a list that cannot be
// had gives "http://localhost:5001". Nothing is cached: every call lists them afresh.
QCoro::Task<QString> getCurrentNetworkIP();
