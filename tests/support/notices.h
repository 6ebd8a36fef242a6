/*
 * A notice passes from the Notifier to record(), which turns it into a comparable Notice and
 * appends it to one shared list. Tests can compare that list whole, with info() and error()
 * building the expected values, or read the texts of one kind.
 */
#pragma once

// The notices an operation gives its notifier, recorded in order: pass a NoticeRecorder's
// notifier() where the controller's or the screen's would be.

#include "base/notifier.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTest>

namespace fixture {

struct Notice
{
    enum Kind
    {
        Information,
        Error
    };
    Kind kind;
    QString text;
    bool operator==(const Notice &) const = default;
};

// QCOMPARE finds this by argument-dependent lookup, so it must stay in Notice's namespace. The
// caller frees the result with delete[], hence qstrdup.
inline char *toString(const Notice &notice)
{
    const QString text =
        (notice.kind == Notice::Error ? QStringLiteral("error: ") : QStringLiteral("info: ")) +
        notice.text;
    return qstrdup(text.toUtf8().constData());
}

inline Notice info(const QString &text)
{
    return {Notice::Information, text};
}
inline Notice error(const QString &text)
{
    return {Notice::Error, text};
}

class NoticeRecorder final : public QObject
{
public:
    // Records while this recorder exists.
    Notifier notifier() { return notifierOf(this, &NoticeRecorder::record); }

    void record(NoticeKind kind, const QString &text)
    {
        // Any kind but Error is recorded as information.
        notices.append(kind == NoticeKind::Error ? error(text) : info(text));
    }

    QStringList information() const { return texts(Notice::Information); }
    QStringList errors() const { return texts(Notice::Error); }

    QList<Notice> notices;

private:
    // Order is kept within the kind, but how the two kinds interleaved shows only in notices.
    QStringList texts(Notice::Kind kind) const
    {
        QStringList result;
        for (const Notice &notice : notices)
            if (notice.kind == kind)
                result.append(notice.text);
        return result;
    }
};

} // namespace fixture

Q_DECLARE_METATYPE(fixture::Notice)
