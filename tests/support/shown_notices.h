/*
 * Listens to one window's events and records the kind and text of each ToastBar child once it is
 * polished, so a test can query them afterwards.
 */
#pragma once

// The notification bars raised over a window, in order, as the operator saw them come.

#include "screen/toast_bar.h"
#include "support/notices.h"

#include <QChildEvent>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QWidget>

namespace fixture {

class ShownNotices final : public QObject
{
public:
    // Bars polished before this filter is installed are not recorded.
    explicit ShownNotices(QWidget *window) { window->installEventFilter(this); }
    QList<Notice> notices;

    bool saw(const Notice &notice) const { return notices.contains(notice); }
    qsizetype count(const Notice &notice) const { return notices.count(notice); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // ChildAdded can come while the child is still only a QWidget under construction, when the
        // cast to ToastBar would fail.
        if (event->type() == QEvent::ChildPolished) {
            auto *child = static_cast<QChildEvent *>(event)->child();
            if (auto *bar = qobject_cast<ToastBar *>(child))
                notices.append(
                    {bar->kind() == ToastKind::Error ? Notice::Error : Notice::Information,
                     bar->text()});
        }
        return false;
    }
};

} // namespace fixture
