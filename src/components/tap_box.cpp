#include "components/tap_box.h"

#include "components/accessibility.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

TapBox::TapBox(const ButtonColours &colours, double cornerRadius, std::function<void()> onPressed,
               QWidget *parent)
    : QWidget(parent), m_colours(colours), m_cornerRadius(cornerRadius),
      m_onPressed(std::move(onPressed)), m_shown(colours.rest), m_transition(this)
{
    installAccessibleControls();
    setCursor(Qt::PointingHandCursor);
    // Worked by the pointer only.
    setFocusPolicy(Qt::NoFocus);
    m_transition.setDuration(buttonColourTransitionMs);
    m_transition.setEasingCurve(QEasingCurve::Linear);
    connect(&m_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shown = value.value<QColor>();
        update();
    });
}

void TapBox::paintBox(QPainter &painter) const
{
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    painter.fillPath(box, m_shown);
}

bool TapBox::event(QEvent *event)
{
    // Another widget taking the pointer (a popup, the window losing it) ends the tap.
    if (event->type() == QEvent::UngrabMouse || event->type() == QEvent::Hide)
        cancelTap();
    return QWidget::event(event);
}

void TapBox::enterEvent(QEnterEvent *event)
{
    setState({.hovered = true, .pressed = m_state.pressed});
    QWidget::enterEvent(event);
}

void TapBox::leaveEvent(QEvent *event)
{
    // Something laid over the button (the busy overlay) also arrives here as a leave; a tap
    // held at that moment cannot complete on this button any more.
    setState({.hovered = false, .pressed = false});
    QWidget::leaveEvent(event);
}

void TapBox::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setState({.hovered = true, .pressed = true});
    event->accept();
}

void TapBox::mouseMoveEvent(QMouseEvent *event)
{
    // The press keeps the pointer's events here even outside, so leaving is seen by position;
    // a tap once dragged off stays cancelled.
    const bool inside = rect().contains(event->position().toPoint());
    setState({.hovered = inside, .pressed = m_state.pressed && inside});
    event->accept();
}

void TapBox::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const bool completed = m_state.pressed && rect().contains(event->position().toPoint());
    setState({.hovered = rect().contains(event->position().toPoint()), .pressed = false});
    event->accept();
    if (completed)
        activate();
}

void TapBox::activate()
{
    if (m_onPressed)
        m_onPressed();
}

void TapBox::cancelTap()
{
    if (m_state.pressed)
        setState({.hovered = m_state.hovered, .pressed = false});
}

void TapBox::setState(ButtonState state)
{
    if (state == m_state)
        return;
    const QColor before = m_colours.pick(m_state);
    m_state = state;
    const QColor after = m_colours.pick(m_state);
    if (after == before)
        return;
    // A change in mid-transition starts from the colour shown now, again over the full time.
    m_transition.stop();
    m_transition.setStartValue(m_shown);
    m_transition.setEndValue(after);
    m_transition.start();
}
