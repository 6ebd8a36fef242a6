/*
 * Draws a flat round button from its icon, a translucent disc for hover and press, and a ring for
 * keyboard focus. Hover and focus events only record state or ask for a repaint; paintEvent works
 * out the look from the button's current state each time.
 */
#include "screen/icon_button.h"

#include "screen/color_scheme.h"
#include "screen/material_icon.h"

#include <QFocusEvent>
#include <QPainter>

namespace {

constexpr double stateLayerDiameter = 40;

} // namespace

IconButton::IconButton(const QString &icon, const QColor &iconColour, QWidget *parent)
    : QAbstractButton(parent), m_icon(icon), m_iconColour(iconColour)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Makes Qt send the hover events that event() turns into repaints.
    setAttribute(Qt::WA_Hover);
}

void IconButton::setIconColour(const QColor &colour)
{
    // The screen sets the colour on every redraw, so an unchanged one costs no repaint.
    if (colour == m_iconColour)
        return;
    m_iconColour = colour;
    update();
}

QColor IconButton::stateLayerColour() const
{
    QColor layer = palette().color(QPalette::Highlight);
    // Pressed is tested before hovered, because a button held down usually has the pointer over it
    // too.
    if (isDown())
        layer.setAlphaF(float(pressStateLayerOpacity));
    else if (underMouse())
        layer.setAlphaF(float(hoverStateLayerOpacity));
    else
        layer.setAlpha(0);
    return layer;
}

bool IconButton::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
        update();
        break;
    default:
        break;
    }
    return QAbstractButton::event(event);
}

void IconButton::focusInEvent(QFocusEvent *event)
{
    // Focus that arrives any other way, such as by activating the window, turns the ring off.
    m_keyboardFocus =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The floating-point centre keeps half pixels: a width of 41 gives 20.5.
    const QPointF centre = QRectF(rect()).center();
    const QColor layer = stateLayerColour();
    if (layer.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(layer);
        painter.drawEllipse(centre, stateLayerDiameter / 2, stateLayerDiameter / 2);
    }
    // The flag isn't reset when focus leaves, so hasFocus() is needed as well.
    if (hasFocus() && m_keyboardFocus) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // The radius is 1 less because the pen is 2 wide and centred on the line: it covers 18 to
        // 20, ending at the disc's edge.
        painter.drawEllipse(centre, stateLayerDiameter / 2 - 1, stateLayerDiameter / 2 - 1);
    }
    const QRectF iconBox(centre.x() - iconSize / 2.0, centre.y() - iconSize / 2.0, iconSize,
                         iconSize);
    paintMaterialIcon(painter, iconBox, m_icon, m_iconColour);
}
