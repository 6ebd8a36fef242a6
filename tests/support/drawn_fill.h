#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace fixture {

// The colour an action button's box is drawn in right now, read from a fresh grab of the
// button: a point at the middle of its top, inside any frame and above the icon and label.
inline QColor drawnFill(QWidget *button)
{
    const QImage image = button->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(int(button->width() / 2 * ratio), int(4 * ratio));
}

} // namespace fixture
