#include "components/tap_box.h"

#include "components/accessibility.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

TapBox::TapBox(const ButtonColours &colours, double cornerRadius, std::function<void()> onPressed,
               QWidget *parent)
    : QWidget(parent), _colours(colours), _cornerRadius(cornerRadius),
      _onPressed(std::move(onPressed)), _shown(colours.rest), _transition(this)
{
    installAccessibleControls();
    setCursor(Qt::PointingHandCursor);
    // Worked by the pointer only.
    setFocusPolicy(Qt::NoFocus);
    _transition.setDuration(buttonColourTransitionMs);
    _transition.setEasingCurve(QEasingCurve::Linear);
    connect(&_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _shown = value.value<QColor>();
        update();
    });
}

void TapBox::paintBox(QPainter &painter) const
{
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), _cornerRadius, _cornerRadius);
    painter.fillPath(box, _shown);
}

bool TapBox::event(QEvent *event)
{
    // Another widget taking the pointer (a popup, the window losing it) ends the tap.
    if (event->type() == QEvent::UngrabMouse || event->type() == QEvent::Hide)
        _cancelTap();
    return QWidget::event(event);
}

void TapBox::enterEvent(QEnterEvent *event)
{
    _setState({.hovered = true, .pressed = _state.pressed});
    QWidget::enterEvent(event);
}

void TapBox::leaveEvent(QEvent *event)
{
    // Something laid over the button (the busy overlay) also arrives here as a leave; a tap
    // held at that moment cannot complete on this button any more.
    _setState({.hovered = false, .pressed = false});
    QWidget::leaveEvent(event);
}

void TapBox::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    _setState({.hovered = true, .pressed = true});
    event->accept();
}

void TapBox::mouseMoveEvent(QMouseEvent *event)
{
    // The press keeps the pointer's events here even outside, so leaving is seen by position;
    // a tap once dragged off stays cancelled.
    const bool inside = rect().contains(event->position().toPoint());
    _setState({.hovered = inside, .pressed = _state.pressed && inside});
    event->accept();
}

void TapBox::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const bool completed = _state.pressed && rect().contains(event->position().toPoint());
    _setState({.hovered = rect().contains(event->position().toPoint()), .pressed = false});
    event->accept();
    if (completed)
        activate();
}

void TapBox::activate()
{
    if (_onPressed)
        _onPressed();
}

void TapBox::_cancelTap()
{
    if (_state.pressed)
        _setState({.hovered = _state.hovered, .pressed = false});
}

void TapBox::_setState(ButtonState state)
{
    if (state == _state)
        return;
    const QColor before = _colours.pick(_state);
    _state = state;
    const QColor after = _colours.pick(_state);
    if (after == before)
        return;
    // A change in mid-transition starts from the colour shown now, again over the full time.
    _transition.stop();
    _transition.setStartValue(_shown);
    _transition.setEndValue(after);
    _transition.start();
}
