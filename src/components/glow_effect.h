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

    QColor colour() const { return _colour; }
    void setColour(const QColor &colour);
    double blurRadius() const { return _blurRadius; }

    QRectF boundingRectFor(const QRectF &rect) const override;

protected:
    void draw(QPainter *painter) override;
    void sourceChanged(ChangeFlags flags) override;

private:
    void _makeGlow(const QRect &area, qreal devicePixelRatio);

    QColor _colour;
    const double _blurRadius;
    const ShapePainter _shape;
    QImage _blurred; // the shape's alpha, blurred
    QImage _glow;    // the same in the glow's colour
    QRect _area;
    qreal _devicePixelRatio = 0;
};
