#include "screen/glow_effect.h"

#include <QPainter>

#include <cmath>

QT_BEGIN_NAMESPACE
// The blur of Qt's own drop shadow, exported for uses like this one, so that the glow
// looks exactly as the shadow effect's did.
Q_WIDGETS_EXPORT void qt_blurImage(QPainter *p, QImage &blurImage, qreal radius, bool quality,
                                   bool alphaOnly, int transposed = 0);
QT_END_NAMESPACE

namespace {

// Rows per band: the raster engine hands a scaled or blended fill of 96 rows or more to a
// pool of threads, whose start cost several milliseconds of the first frame, more than a
// glow takes to draw on one thread.
constexpr int bandRows = 64;

// Runs `paint` on a painter over `target` once per band of rows, clipped to it, so that
// the engine draws each band on this thread; the pixels are those of one unclipped call.
// Bands need whole device pixels per logical pixel; at a fractional ratio it paints once.
void paintInBands(QImage &target, const std::function<void(QPainter &)> &paint)
{
    QPainter painter(&target);
    const qreal ratio = target.devicePixelRatio();
    const QSize size = target.deviceIndependentSize().toSize();
    const int step =
        ratio == std::floor(ratio) ? qMax(1, bandRows / int(ratio)) : qMax(1, size.height());
    for (int top = 0; top < size.height(); top += step) {
        painter.save();
        if (step < size.height())
            painter.setClipRect(QRect(0, top, size.width(), step));
        paint(painter);
        painter.restore();
    }
}

} // namespace

GlowEffect::GlowEffect(const QColor &colour, double blurRadius, ShapePainter shape, QObject *parent)
    : QGraphicsEffect(parent), m_colour(colour), m_blurRadius(blurRadius), m_shape(std::move(shape))
{
}

void GlowEffect::setColour(const QColor &colour)
{
    if (colour == m_colour)
        return;
    m_colour = colour;
    m_glow = QImage();
    update();
}

QRectF GlowEffect::boundingRectFor(const QRectF &rect) const
{
    return rect.adjusted(-m_blurRadius, -m_blurRadius, m_blurRadius, m_blurRadius);
}

void GlowEffect::sourceChanged(ChangeFlags flags)
{
    // A new source may have another shape; a mere repaint of the same one keeps the glow.
    if (flags & SourceAttached || flags & SourceDetached)
        m_blurred = m_glow = QImage();
}

void GlowEffect::makeGlow(const QRect &area, qreal devicePixelRatio)
{
    if (m_blurred.isNull() || area != m_area || devicePixelRatio != m_devicePixelRatio) {
        QImage shape(area.size() * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
        shape.setDevicePixelRatio(devicePixelRatio);
        shape.fill(0);
        {
            QPainter painter(&shape);
            painter.translate(-area.topLeft());
            m_shape(painter, sourceBoundingRect(Qt::LogicalCoordinates));
        }
        m_blurred = QImage(shape.size(), QImage::Format_ARGB32_Premultiplied);
        m_blurred.setDevicePixelRatio(devicePixelRatio);
        m_blurred.fill(0);
        // Without a painter the blur stops short of drawing its result, at half size for
        // the radii here, back at full size; that last step is drawn below in bands.
        const bool halved = m_blurRadius >= 4 && shape.width() >= 2 && shape.height() >= 2;
        qt_blurImage(nullptr, shape, m_blurRadius, false, true);
        paintInBands(m_blurred, [&shape, halved](QPainter &painter) {
            painter.scale(halved ? 2 : 1, halved ? 2 : 1);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRect(QPoint(0, 0), shape.size() / shape.devicePixelRatio()), shape);
        });
        m_area = area;
        m_devicePixelRatio = devicePixelRatio;
        m_glow = QImage();
    }
    if (m_glow.isNull()) {
        m_glow = m_blurred;
        paintInBands(m_glow, [this](QPainter &painter) {
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(m_glow.rect(), m_colour);
        });
    }
}

void GlowEffect::draw(QPainter *painter)
{
    const QRect area = boundingRectFor(sourceBoundingRect(Qt::LogicalCoordinates)).toAlignedRect();
    makeGlow(area, painter->device()->devicePixelRatio());
    painter->drawImage(area.topLeft(), m_glow);
    drawSource(painter);
}
