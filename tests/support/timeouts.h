#pragma once

// One factor for every bound on how long the suites' long waits may take:
// ARDELO_TEST_TIMEOUT_FACTOR in the environment, a positive number, 1 when unset. A loaded
// machine raises all bounds at once with it instead of each test guessing its own. Only
// bounds scale: the delays that a test keeps on purpose and the times it measures do not.

#include <QByteArray>
#include <QtGlobal>

#include <cmath>

namespace fixture {

inline double timeoutFactor()
{
    static const double factor = [] {
        const QByteArray text = qgetenv("ARDELO_TEST_TIMEOUT_FACTOR");
        if (text.isEmpty())
            return 1.0;
        bool ok = false;
        const double read = text.toDouble(&ok);
        if (ok && read > 0 && std::isfinite(read))
            return read;
        qWarning("ARDELO_TEST_TIMEOUT_FACTOR=%s is not a positive number; the factor stays 1",
                 text.constData());
        return 1.0;
    }();
    return factor;
}

// A bound of `ms` milliseconds, raised by the factor.
inline int scaledTimeout(int ms)
{
    return int(std::ceil(ms * timeoutFactor()));
}

} // namespace fixture
