#include "components/glow_effect.h"

#include <QPainter>

QT_BEGIN_NAMESPACE
// The blur of Qt's own drop shadow, exported for uses like this one, so that the glow
// looks exactly as the shadow effect's did.
Q_WIDGETS_EXPORT void qt_blurImage(QPainter *p, QImage &blurImage, qreal radius, bool quality,
                                   bool alphaOnly, int transposed = 0);
QT_END_NAMESPACE

GlowEffect::GlowEffect(const QColor &colour, double blurRadius, ShapePainter shape, QObject *parent)
    : QGraphicsEffect(parent), _colour(colour), _blurRadius(blurRadius), _shape(std::move(shape))
{
}

void GlowEffect::setColour(const QColor &colour)
{
    if (colour == _colour)
        return;
    _colour = colour;
    _glow = QImage();
    update();
}

QRectF GlowEffect::boundingRectFor(const QRectF &rect) const
{
    return rect.adjusted(-_blurRadius, -_blurRadius, _blurRadius, _blurRadius);
}

void GlowEffect::sourceChanged(ChangeFlags flags)
{
    // A new source may have another shape; a mere repaint of the same one keeps the glow.
    if (flags & SourceAttached || flags & SourceDetached)
        _blurred = _glow = QImage();
}

void GlowEffect::_makeGlow(const QRect &area, qreal devicePixelRatio)
{
    if (_blurred.isNull() || area != _area || devicePixelRatio != _devicePixelRatio) {
        QImage shape(area.size() * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
        shape.setDevicePixelRatio(devicePixelRatio);
        shape.fill(0);
        {
            QPainter painter(&shape);
            painter.translate(-area.topLeft());
            _shape(painter, sourceBoundingRect(Qt::LogicalCoordinates));
        }
        _blurred = QImage(shape.size(), QImage::Format_ARGB32_Premultiplied);
        _blurred.setDevicePixelRatio(devicePixelRatio);
        _blurred.fill(0);
        QPainter painter(&_blurred);
        qt_blurImage(&painter, shape, _blurRadius, false, true);
        _area = area;
        _devicePixelRatio = devicePixelRatio;
        _glow = QImage();
    }
    if (_glow.isNull()) {
        _glow = _blurred;
        QPainter painter(&_glow);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(_glow.rect(), _colour);
    }
}

void GlowEffect::draw(QPainter *painter)
{
    const QRect area = boundingRectFor(sourceBoundingRect(Qt::LogicalCoordinates)).toAlignedRect();
    _makeGlow(area, painter->device()->devicePixelRatio());
    painter->drawImage(area.topLeft(), _glow);
    drawSource(painter);
}
