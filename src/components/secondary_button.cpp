#include "components/secondary_button.h"

#include "components/material_icon.h"

#include <QPainter>

namespace {

constexpr int _paddingHorizontal = 15;
constexpr int _paddingVertical = 8;
constexpr int _iconSize = 20;
constexpr int _gap = 10;
constexpr double _radius = 7;

const ButtonColours _secondaryColours{
    .pressed = QColor(0xFF444444),
    .hovered = QColor(0xFF333333),
    .rest = QColor(0xFF222222),
};

const QColor _foreground(0xFFBBBBBB);

} // namespace

SecondaryButton::SecondaryButton(const QString &icon, const QString &label,
                                 std::function<void()> onPressed, QWidget *parent)
    : TapBox(_secondaryColours, _radius, std::move(onPressed), parent), _icon(icon), _label(label)
{
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont SecondaryButton::_labelFont() const
{
    QFont font = this->font();
    font.setWeight(QFont::Light);
    return font;
}

QSize SecondaryButton::sizeHint() const
{
    const QFontMetrics metrics(_labelFont());
    const int contentHeight = qMax(_iconSize, metrics.height());
    return {_paddingHorizontal + _iconSize + _gap + metrics.horizontalAdvance(_label) +
                _paddingHorizontal,
            _paddingVertical + contentHeight + _paddingVertical};
}

void SecondaryButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintBox(painter);
    const QRectF content = QRectF(rect()).adjusted(_paddingHorizontal, _paddingVertical,
                                                   -_paddingHorizontal, -_paddingVertical);
    const QRectF iconBox(content.left(), content.center().y() - _iconSize / 2.0, _iconSize,
                         _iconSize);
    paintMaterialIcon(painter, iconBox, _icon, _foreground);
    painter.setFont(_labelFont());
    painter.setPen(_foreground);
    painter.drawText(content.adjusted(_iconSize + _gap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     _label);
}
