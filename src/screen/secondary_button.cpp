/*
 * Lays an icon and a label side by side on TapBox's animated fill. sizeHint and paintEvent each
 * build on the same paddings, icon side and gap, so a change to the arrangement has to be made in
 * both.
 */
#include "screen/secondary_button.h"

#include "screen/color_scheme.h"
#include "screen/material_icon.h"

#include <QPainter>

namespace {

constexpr int paddingHorizontal = 15;
constexpr int paddingVertical = 8;
constexpr int iconSide = 20;
constexpr int gap = 10;
constexpr double boxRadius = 7;

const ButtonColours secondaryColours{
    .pressed = palette::smallButtonGreyPressed,
    .hovered = palette::smallButtonGreyHovered,
    .rest = palette::smallButtonGrey,
};

} // namespace

SecondaryButton::SecondaryButton(const QString &icon, const QString &label,
                                 std::function<void()> onPressed, QWidget *parent)
    : TapBox(secondaryColours, boxRadius, std::move(onPressed), parent), m_icon(icon),
      m_label(label)
{
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont SecondaryButton::labelFont() const
{
    QFont font = this->font();
    font.setWeight(QFont::Light);
    return font;
}

QSize SecondaryButton::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    // The taller of icon and text sets the height: with text 17 high the icon's 20 wins, and the
    // button is 8 + 20 + 8 = 36 high.
    const int contentHeight = qMax(iconSide, metrics.height());
    return {paddingHorizontal + iconSide + gap + metrics.horizontalAdvance(m_label) +
                paddingHorizontal,
            paddingVertical + contentHeight + paddingVertical};
}

void SecondaryButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintBox(painter);
    const QRectF content = QRectF(rect()).adjusted(paddingHorizontal, paddingVertical,
                                                   -paddingHorizontal, -paddingVertical);
    // Centred on the content's height, so the icon stays level with the label when the text is
    // taller than 20 pixels.
    const QRectF iconBox(content.left(), content.center().y() - iconSide / 2.0, iconSide, iconSide);
    paintMaterialIcon(painter, iconBox, m_icon, palette::smallButtonText);
    painter.setFont(labelFont());
    painter.setPen(palette::smallButtonText);
    // The text starts 30 past the content's left edge, 45 from the button's.
    painter.drawText(content.adjusted(iconSide + gap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     m_label);
}
