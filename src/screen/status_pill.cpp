/*
 * Draws a centred text on a pill-shaped fill and keeps the glow in step with it. setStatus stores
 * the text and colours and passes the fill on to the glow; sizeHint and paintEvent read what it
 * stored. pillShape outlines both the fill and the glow.
 */
#include "screen/status_pill.h"

#include "screen/accessibility.h"
#include "screen/glow_effect.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int paddingHorizontal = 15;
constexpr int paddingVertical = 5;
constexpr double cornerRadius = 50;

// A radius beyond half the height rounds the ends fully.
QPainterPath pillShape(const QRectF &rect)
{
    // A pill 27 high gets a radius of 13.5; the fixed 50 takes over only above a height of 100.
    const double radius = qMin(cornerRadius, rect.height() / 2.0);
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    return shape;
}

} // namespace

StatusPill::StatusPill(QWidget *parent)
    : QWidget(parent), m_glow(new GlowEffect(
                           Qt::black, 8,
                           [](QPainter &painter, const QRectF &rect) {
                               painter.setRenderHint(QPainter::Antialiasing);
                               // Black whatever the fill: the pill's colour reaches the glow
                               // through setColour.
                               painter.fillPath(pillShape(rect), Qt::black);
                           },
                           this))
{
    installAccessibleControls();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The widget owns the effect from here on; m_glow only points to it.
    setGraphicsEffect(m_glow);
}

void StatusPill::setStatus(const QString &text, const QColor &fill, const QColor &textColour)
{
    if (text == m_text && fill == m_fill && textColour == m_textColour)
        return;
    // Compared before m_text is overwritten. A change of colours alone leaves the size as it was,
    // so it needs a repaint but no new layout.
    const bool resized = text != m_text;
    m_text = text;
    m_fill = fill;
    m_textColour = textColour;
    m_glow->setColour(fill);
    setAccessibleName(text);
    if (resized)
        updateGeometry();
    update();
}

QFont StatusPill::textFont() const
{
    QFont font = this->font();
    font.setWeight(QFont::Medium);
    return font;
}

QSize StatusPill::sizeHint() const
{
    const QFontMetrics metrics(textFont());
    return {metrics.horizontalAdvance(m_text) + 2 * paddingHorizontal,
            metrics.height() + 2 * paddingVertical};
}

void StatusPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(pillShape(QRectF(rect())), m_fill);
    painter.setFont(textFont());
    painter.setPen(m_textColour);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}
