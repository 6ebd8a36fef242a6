#pragma once

#include <QByteArray>
#include <QObject>

#include <QCoroTask>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Hands pieces of a stream, in order, to `consume` on a thread of its own, so that costly
// work on them (hashing a download) overlaps with the event loop's own (writing it to
// disk). At most `maxPendingBytes` wait to be consumed; add() holds its caller back beyond
// that, so memory stays bounded whatever the stream's length.
class BackgroundConsumer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackgroundConsumer)
public:
    BackgroundConsumer(std::function<void(QByteArrayView)> consume, qint64 maxPendingBytes);
    // Drops what is still pending and waits for the thread to end.
    ~BackgroundConsumer() override;

    // Queues `piece`; completes once the backlog is within bounds again.
    QCoro::Task<void> add(QByteArray piece);
    // Completes once every piece given so far has been consumed. What `consume` did is
    // then visible to the caller.
    QCoro::Task<void> drain();

Q_SIGNALS:
    void consumed();

private:
    void run();
    qint64 pendingBytes();

    std::function<void(QByteArrayView)> m_consume;
    const qint64 m_maxPendingBytes;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_queue;
    qint64 m_pendingBytes = 0; // queued plus the piece being consumed
    bool m_stop = false;
    std::thread m_thread;
};
