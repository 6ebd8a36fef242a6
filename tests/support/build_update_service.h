#pragma once

// The validator double published, signed with the test key, on the update-service double at
// the address the build was configured with (the dev and asan presets' localhost and fixed
// port), where the built program itself looks for it. Needs VALIDATOR_DOUBLE and
// UPDATE_SERVICE_DOUBLE, the doubles' programs, and the build's ardelo_config.h.

#include "ardelo_config.h"
#include "support/files.h"
#include "support/update_service.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace fixture {

struct PublishedAtBuildAddress
{
    QTemporaryDir published;
    std::unique_ptr<ServiceDouble> updateService;

    PublishedAtBuildAddress()
    {
        const QUrl address(QStringLiteral(ARDELO_UPDATE_BASE_URL));
        QVERIFY(address.host() == QStringLiteral("localhost"));
        QVERIFY(publish(published.path(), readAll(QStringLiteral(VALIDATOR_DOUBLE))));
        updateService = std::make_unique<ServiceDouble>(
            published.path(),
            QStringList{QStringLiteral("--port"), QString::number(address.port())});
        QVERIFY(updateService->isListening());
    }
    Q_DISABLE_COPY_MOVE(PublishedAtBuildAddress)

    QByteArray publishedHash() const
    {
        return sha256Of(QDir(published.path()).filePath(QStringLiteral("KestavoWindows")));
    }
    int downloads() const { return updateService->requestsFor("/validator/KestavoWindows"); }
};

} // namespace fixture
