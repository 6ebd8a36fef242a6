#pragma once

#include <QObject>

class QObject;

// How the download of an update is coming along, told to whoever shows it. Server control
// only reports here and draws nothing; the screen that began the update listens.
class UpdateProgressFeed final : public QObject
{
    Q_OBJECT
public:
    static UpdateProgressFeed &instance();

private:
    UpdateProgressFeed();

Q_SIGNALS:
    // An update for `context` begins: nothing of it has been received yet.
    void began(QObject *context);
    // `received` bytes of the executable are written; `total` is its announced size, -1
    // when the service did not say. `complete` comes once, after the last byte. Emitted
    // for every piece of the body, so a listener that draws must pace itself.
    void progressed(QObject *context, qint64 received, qint64 total, bool complete);
};
