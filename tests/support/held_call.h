#pragma once

// A call that ends when the test says, for the rows that take away what awaits it meanwhile:
// a stop of the supervision, a swap of the background updates.

#include <QObject>

#include <QCoroSignal>
#include <QCoroTask>

namespace fixture {

class HeldCall final : public QObject
{
    Q_OBJECT
public:
    int asked = 0;
    bool ended = false;
    void finish() { Q_EMIT finished(); }
    QCoro::Task<void> held()
    {
        ++asked;
        co_await qCoro(this, &HeldCall::finished);
        ended = true;
    }
Q_SIGNALS:
    void finished();
};

} // namespace fixture
