#include "components/main_button.h"

#include "components/glow_effect.h"
#include "components/material_icon.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int _border = 1;
constexpr int _paddingVertical = 30;
constexpr int _iconSize = 50;
constexpr int _gap = 10;
constexpr double _radius = 10;
constexpr int _textFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;

// The 1-pixel frame lies inside the box's edge: a line centred half a pixel in.
QPainterPath _framePath(const QRectF &box)
{
    QPainterPath frame;
    frame.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), _radius - 0.5, _radius - 0.5);
    return frame;
}

// What the button covers, for its glow: the box and its frame.
void _paintShape(QPainter &painter, const QRectF &box)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(box, _radius, _radius);
    painter.fillPath(shape, Qt::black);
    painter.setPen(QPen(Qt::black, _border));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(_framePath(box));
}

const ButtonColours _mainColours{
    .pressed = QColor(0xFFFFA000), // amber 700
    .hovered = QColor(0xFFFFB300), // amber 600
    .rest = QColor(0xFF000000),
};

} // namespace

MainButton::MainButton(const QString &icon, const QString &label, std::function<void()> onPressed,
                       QWidget *parent)
    : TapBox(_mainColours, _radius, std::move(onPressed), parent), _icon(icon), _label(label)
{
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedWidth(fixedWidth);
    setGraphicsEffect(new GlowEffect(QColor::fromRgba(0x96FF9900), 10, _paintShape, this));
}

QFont MainButton::_labelFont() const
{
    QFont font = this->font();
    font.setWeight(QFont::Light);
    return font;
}

QRect MainButton::_labelRect() const
{
    const int textWidth = fixedWidth - 2 * _border;
    const QFontMetrics metrics(_labelFont());
    const QRect bounds = metrics.boundingRect(QRect(0, 0, textWidth, 100000), _textFlags, _label);
    return {_border, _border + _paddingVertical + _iconSize + _gap, textWidth, bounds.height()};
}

QSize MainButton::sizeHint() const
{
    return {fixedWidth, _labelRect().bottom() + 1 + _paddingVertical + _border};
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
    paintBox(painter);

    painter.setPen(QPen(QColor(0xFFFFC107), _border));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(_framePath(QRectF(rect())));

    const QColor white(0xFFFFFFFF);
    const QRectF iconBox((fixedWidth - _iconSize) / 2.0, _border + _paddingVertical, _iconSize,
                         _iconSize);
    paintMaterialIcon(painter, iconBox, _icon, white);
    painter.setFont(_labelFont());
    painter.setPen(white);
    painter.drawText(_labelRect(), _textFlags, _label);
}
