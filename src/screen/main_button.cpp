/*
 * Paints a fixed-width tile over TapBox, which handles the taps and animates the fill. labelRect
 * measures the wrapped label, and both sizeHint and paintEvent use its result, so the reserved
 * height and the drawn text agree. framePath likewise serves both the visible frame and the shape
 * handed to the glow.
 */
#include "screen/main_button.h"

#include "screen/color_scheme.h"
#include "screen/glow_effect.h"
#include "screen/material_icon.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int border = 1;
constexpr int paddingVertical = 30;
constexpr int iconSide = 50;
constexpr int gap = 10;
constexpr double boxRadius = 10;
constexpr int textFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;

// The 1-pixel frame lies inside the box's edge: a line centred half a pixel in.
QPainterPath framePath(const QRectF &box)
{
    QPainterPath frame;
    // The radius shrinks with the half-pixel inset, from 10 to 9.5, so the corner arcs keep the
    // same centres as the box's.
    frame.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), boxRadius - 0.5, boxRadius - 0.5);
    return frame;
}

// What the button covers, for its glow: the box and its frame.
void paintShape(QPainter &painter, const QRectF &box)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(box, boxRadius, boxRadius);
    painter.fillPath(shape, Qt::black);
    painter.setPen(QPen(Qt::black, border));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(framePath(box));
}

const ButtonColours mainColours{
    .pressed = palette::amber700,
    .hovered = palette::amber600,
    .rest = palette::black,
};

} // namespace

MainButton::MainButton(const QString &icon, const QString &label, std::function<void()> onPressed,
                       QWidget *parent)
    : TapBox(mainColours, boxRadius, std::move(onPressed), parent), m_icon(icon), m_label(label)
{
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedWidth(fixedWidth);
    setGraphicsEffect(new GlowEffect(palette::amberGlow, 10, paintShape, this));
}

QFont MainButton::labelFont() const
{
    QFont font = this->font();
    font.setWeight(QFont::Light);
    return font;
}

QRect MainButton::labelRect() const
{
    const int textWidth = fixedWidth - 2 * border;
    const QFontMetrics metrics(labelFont());
    // The 100000 leaves the wrapped text room to grow; only the height is used. Font, width and
    // flags must match those in paintEvent, or the lines would break differently from the
    // measurement.
    const QRect bounds = metrics.boundingRect(QRect(0, 0, textWidth, 100000), textFlags, m_label);
    return {border, border + paddingVertical + iconSide + gap, textWidth, bounds.height()};
}

QSize MainButton::sizeHint() const
{
    // QRect::bottom() is the last row inside the rectangle, hence the 1. A label 20 high starts at
    // 91 and ends at row 110, giving 110 + 1 + 30 + 1 = 142.
    return {fixedWidth, labelRect().bottom() + 1 + paddingVertical + border};
}

void MainButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    TapBox::changeEvent(event);
}

void MainButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The fill covers the whole rectangle, so it comes before frame, icon and label.
    paintBox(painter);

    painter.setPen(QPen(palette::amber, border));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(framePath(QRectF(rect())));

    const QRectF iconBox((fixedWidth - iconSide) / 2.0, border + paddingVertical, iconSide,
                         iconSide);
    paintMaterialIcon(painter, iconBox, m_icon, palette::white);
    painter.setFont(labelFont());
    painter.setPen(palette::white);
    painter.drawText(labelRect(), textFlags, m_label);
}
