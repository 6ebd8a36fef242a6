#include "utils/server/background_consumer.h"

#include <QCoreApplication>

#include <coroutine>

namespace {

// Resumes the awaiting coroutine after the consumer's next notification, from the event
// loop rather than inside the notification, so the coroutine may destroy the consumer.
class _NextConsumed final
{
public:
    explicit _NextConsumed(BackgroundConsumer *consumer) : m_consumer(consumer) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        m_connection = QObject::connect(
            m_consumer, &BackgroundConsumer::consumed, m_consumer, [this, awaiting] {
                QObject::disconnect(m_connection);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [awaiting] { awaiting.resume(); },
                    Qt::QueuedConnection);
            });
    }
    void await_resume() const noexcept {}

private:
    BackgroundConsumer *m_consumer;
    QMetaObject::Connection m_connection;
};

} // namespace

BackgroundConsumer::BackgroundConsumer(std::function<void(QByteArrayView)> consume,
                                       qint64 maxPendingBytes)
    : m_consume(std::move(consume)), m_maxPendingBytes(maxPendingBytes), m_thread([this] { run(); })
{
}

BackgroundConsumer::~BackgroundConsumer()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_queue.clear();
    }
    m_wake.notify_one();
    m_thread.join();
    // Notifications the thread posted and nobody took go with this object.
}

void BackgroundConsumer::run()
{
    while (true) {
        QByteArray piece;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            piece = std::move(m_queue.front());
            m_queue.pop_front();
        }
        m_consume(piece);
        {
            const std::lock_guard lock(m_mutex);
            m_pendingBytes -= piece.size();
        }
        // Queued to the object's own thread, where add() and drain() wait for it.
        QMetaObject::invokeMethod(this, &BackgroundConsumer::consumed, Qt::QueuedConnection);
    }
}

qint64 BackgroundConsumer::pendingBytes()
{
    const std::lock_guard lock(m_mutex);
    return m_pendingBytes;
}

QCoro::Task<void> BackgroundConsumer::add(QByteArray piece)
{
    {
        const std::lock_guard lock(m_mutex);
        m_pendingBytes += piece.size();
        m_queue.push_back(std::move(piece));
    }
    m_wake.notify_one();
    // The notification is delivered by this thread's event loop, so one posted after the
    // check below is not missed: it can only arrive once this coroutine waits.
    while (pendingBytes() > m_maxPendingBytes)
        co_await _NextConsumed(this);
}

QCoro::Task<void> BackgroundConsumer::drain()
{
    while (pendingBytes() > 0)
        co_await _NextConsumed(this);
}
