#pragma once

// A glow all around a widget in one colour, as a drop shadow without offset would draw it,
// but from a blurred image of the widget's shape kept between paints. The shadow effect
// renders the widget into a pixmap and blurs that on every paint, which made up much of
// the panel's first frame; the shape here is drawn by the widget's own outline painter.

#include <QColor>
#include <QGraphicsEffect>
#include <QImage>

#include <functional>

class GlowEffect final : public QGraphicsEffect
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GlowEffect)
public:
    // `shape` paints, in the widget's coordinates and in any opaque colour, every part of
    // the widget that is not transparent; the glow follows its outline.
    using ShapePainter = std::function<void(QPainter &painter, const QRectF &rect)>;

    GlowEffect(const QColor &colour, double blurRadius, ShapePainter shape, QObject *parent);

    void setColour(const QColor &colour);

    QRectF boundingRectFor(const QRectF &rect) const override;

protected:
    void draw(QPainter *painter) override;
    void sourceChanged(ChangeFlags flags) override;

private:
    void makeGlow(const QRect &area, qreal devicePixelRatio);

    QColor m_colour;
    const double m_blurRadius;
    const ShapePainter m_shape;
    QImage m_blurred; // the shape's alpha, blurred
    QImage m_glow;    // the same in the glow's colour
    QRect m_area;
    qreal m_devicePixelRatio = 0;
};
