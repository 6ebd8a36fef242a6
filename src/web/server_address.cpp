#include "web/server_address.h"

#include "validator/validator.h"

#include <QNetworkInterface>

namespace {

bool isUsableForOthers(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() &&
           !address.isLinkLocal();
}

} // namespace

QString serverBaseAddressFrom(const QList<QList<QHostAddress>> &interfaceAddresses)
{
    for (const QList<QHostAddress> &addresses : interfaceAddresses)
        for (const QHostAddress &address : addresses)
            if (isUsableForOthers(address))
                return QStringLiteral("http://%1:%2").arg(address.toString()).arg(validator::port);
    return QStringLiteral("http://localhost:%1").arg(validator::port);
}

QCoro::Task<QString> getCurrentNetworkIP()
{
    // The system answers at once; an empty list, as after a failed query, gives localhost.
    QList<QList<QHostAddress>> interfaceAddresses;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    // An interface that is down or has no link carries no traffic: an address on it names
    // nothing that another machine could reach.
    constexpr auto carriesTraffic = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
    for (const QNetworkInterface &networkInterface : interfaces) {
        if ((networkInterface.flags() & carriesTraffic) != carriesTraffic)
            continue;
        QList<QHostAddress> addresses;
        const QList<QNetworkAddressEntry> entries = networkInterface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries)
            addresses.append(entry.ip());
        interfaceAddresses.append(addresses);
    }
    co_return serverBaseAddressFrom(interfaceAddresses);
}
