#pragma once

// Drives the pointer through the window, as the system would, so that events reach the
// widget under the pointer (QTest's widget overloads hand them to the named widget instead)
// and enter and leave come from the toolkit's own tracking.

#include "support/timeouts.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace pointer {

inline QPoint inWindow(QWidget *widget, QPoint point)
{
    return widget->mapTo(widget->window(), point);
}

inline QPoint centreOf(QWidget *widget)
{
    return inWindow(widget, widget->rect().center());
}

namespace detail {

// Sees whether the system's move of the cursor to `global` has reached the application, in
// whichever of its windows the system found there.
class MoveWatch final : public QObject
{
public:
    explicit MoveWatch(QPoint global) : m_global(global)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~MoveWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool arrived() const { return m_arrived; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched->isWindowType() && event->type() == QEvent::MouseMove &&
            (static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - m_global)
                    .manhattanLength() <= 1)
            m_arrived = true;
        return false;
    }

private:
    QPoint m_global;
    bool m_arrived = false;
};

} // namespace detail

// Moves the pointer to `point` of `window`, keeping the system cursor position in step,
// which the toolkit reads when widgets appear or vanish under the pointer. On Windows the
// system reports each placement of the cursor through its own queue, in its own time (under
// Wine, after the toolkit's move that follows): a report of an earlier placement would then
// take the pointer back there at the next step. There the system's report of this move is
// waited for first; it ends any earlier one, which came before it. A button held through
// press() is the toolkit's alone, and the system's report would say that none is: while one
// is held there, the cursor stays where it is and only the toolkit's move is made. Elsewhere
// the cursor is the toolkit's own, whose report comes with the move that follows.
inline void moveTo(QWidget *window, QPoint point)
{
    const QPoint global = window->mapToGlobal(point);
    if (QGuiApplication::platformName() != u"windows") {
        QCursor::setPos(global);
    } else if (QGuiApplication::mouseButtons() == Qt::NoButton && QCursor::pos() != global) {
        detail::MoveWatch watch(global);
        QCursor::setPos(global);
        (void)QTest::qWaitFor([&watch] { return watch.arrived(); }, fixture::scaledTimeout(2000));
    }
    QTest::mouseMove(window->windowHandle(), point);
}

// Puts the pointer in a corner of `window`, through a point it cannot have been at before,
// so that the next move is a real move (the toolkit drops moves to where the pointer is).
inline void park(QWidget *window)
{
    moveTo(window, QPoint(1, 1));
    moveTo(window, QPoint(0, 0));
}

inline void press(QWidget *window, QPoint point, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mousePress(window->windowHandle(), button, {}, point);
}

inline void release(QWidget *window, QPoint point, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseRelease(window->windowHandle(), button, {}, point);
}

inline void click(QWidget *window, QPoint point, Qt::MouseButton button = Qt::LeftButton)
{
    moveTo(window, point);
    QTest::mouseClick(window->windowHandle(), button, {}, point);
}

inline void doubleClick(QWidget *window, QPoint point)
{
    moveTo(window, point);
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, point);
}

} // namespace pointer
