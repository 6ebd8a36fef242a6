#include "components/status_pill.h"

#include "components/accessibility.h"
#include "components/glow_effect.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int _paddingHorizontal = 15;
constexpr int _paddingVertical = 5;
constexpr double _radius = 50;

// A radius beyond half the height rounds the ends fully.
QPainterPath _shape(const QRectF &rect)
{
    const double radius = qMin(_radius, rect.height() / 2.0);
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    return shape;
}

} // namespace

StatusPill::StatusPill(QWidget *parent)
    : QWidget(parent), _glow(new GlowEffect(
                           Qt::black, 8,
                           [](QPainter &painter, const QRectF &rect) {
                               painter.setRenderHint(QPainter::Antialiasing);
                               painter.fillPath(_shape(rect), Qt::black);
                           },
                           this))
{
    installAccessibleControls();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setGraphicsEffect(_glow);
}

void StatusPill::setStatus(const QString &text, const QColor &fill, const QColor &textColour)
{
    if (text == _text && fill == _fill && textColour == _textColour)
        return;
    const bool resized = text != _text;
    _text = text;
    _fill = fill;
    _textColour = textColour;
    _glow->setColour(fill);
    setAccessibleName(text);
    if (resized)
        updateGeometry();
    update();
}

QFont StatusPill::_textFont() const
{
    QFont font = this->font();
    font.setWeight(QFont::Medium);
    return font;
}

QSize StatusPill::sizeHint() const
{
    const QFontMetrics metrics(_textFont());
    return {metrics.horizontalAdvance(_text) + 2 * _paddingHorizontal,
            metrics.height() + 2 * _paddingVertical};
}

void StatusPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(_shape(QRectF(rect())), _fill);
    painter.setFont(_textFont());
    painter.setPen(_textColour);
    painter.drawText(rect(), Qt::AlignCenter, _text);
}
