#include "screen/tap_box.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

TapBox::TapBox(const ButtonColours &colours, double cornerRadius, std::function<void()> onPressed,
               QWidget *parent)
    : QAbstractButton(parent), m_colours(colours), m_cornerRadius(cornerRadius),
      m_target(colours.rest), m_shown(colours.rest), m_transition(this)
{
    setCursor(Qt::PointingHandCursor);
    // Worked by the pointer only.
    setFocusPolicy(Qt::NoFocus);
    if (onPressed)
        connect(this, &QAbstractButton::clicked, this, std::move(onPressed));
    // A mouse press, a screen reader's press and their ends all come through these two.
    connect(this, &QAbstractButton::pressed, this, &TapBox::followState);
    connect(this, &QAbstractButton::released, this, &TapBox::followState);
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
    return QAbstractButton::event(event);
}

void TapBox::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    followState();
    QAbstractButton::enterEvent(event);
}

void TapBox::leaveEvent(QEvent *event)
{
    // Something laid over the button (the busy overlay) also arrives here as a leave; a tap
    // held at that moment cannot complete on this button any more.
    m_hovered = false;
    cancelTap();
    followState();
    QAbstractButton::leaveEvent(event);
}

void TapBox::mouseMoveEvent(QMouseEvent *event)
{
    // QAbstractButton would press the button again when the pointer comes back over it; a
    // tap once dragged off stays cancelled here. The press keeps the pointer's events here
    // even outside, so leaving is seen by position.
    m_hovered = hitButton(event->position().toPoint());
    if (!m_hovered)
        cancelTap();
    followState();
    event->accept();
}

// Keys go on to the parent: QAbstractButton would click on space.
void TapBox::keyPressEvent(QKeyEvent *event)
{
    event->ignore();
}

void TapBox::keyReleaseEvent(QKeyEvent *event)
{
    event->ignore();
}

void TapBox::cancelTap()
{
    if (!isDown())
        return;
    setDown(false);
    followState();
}

void TapBox::followState()
{
    const QColor target = m_colours.pick({.hovered = m_hovered, .pressed = isDown()});
    if (target == m_target)
        return;
    m_target = target;
    // A change in mid-transition starts from the colour shown now, again over the full time.
    m_transition.stop();
    m_transition.setStartValue(m_shown);
    m_transition.setEndValue(target);
    m_transition.start();
}
