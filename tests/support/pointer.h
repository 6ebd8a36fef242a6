#pragma once

// Drives the pointer through the window, as the system would, so that events reach the
// widget under the pointer (QTest's widget overloads hand them to the named widget instead)
// and enter and leave come from the toolkit's own tracking.

#include <QCursor>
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

// Moves the pointer to `point` of `window`, keeping the system cursor position in step,
// which the toolkit reads when widgets appear or vanish under the pointer.
inline void moveTo(QWidget *window, QPoint point)
{
    QCursor::setPos(window->mapToGlobal(point));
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
