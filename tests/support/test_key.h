#pragma once

// The test signing key (tests/fixtures/update-key), which the dev and asan builds trust.

#include "support/files.h"

#include <QString>

namespace fixture {

inline const QString testSecretKey = QStringLiteral(ARDELO_TEST_KEY_DIR "/minisign.key");

// The base64 line of a minisign .pub file.
inline QByteArray publicKeyLine(const QString &pubFile = QStringLiteral(ARDELO_TEST_KEY_DIR
                                                                        "/minisign.pub"))
{
    return readAll(pubFile).split('\n').value(1).trimmed();
}

} // namespace fixture
