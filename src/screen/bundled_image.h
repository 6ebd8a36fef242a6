#pragma once

// Images drawn in the first frame, kept in the resources already decoded (made from their
// PNG files by scripts/predecode-images.py): reading a PNG through Qt's image reader first
// asks every image-format plugin installed whether it reads PNG, which cost the first
// frame more than drawing the whole screen.

#include <QImage>
#include <QString>

// The image at `resource` (an ".argb" file), premultiplied ARGB32, sharing the resource's
// memory where it can. A null image when the resource is missing or not of that format.
QImage bundledImage(const QString &resource);
