#pragma once

// Material icons drawn by name from the two icon fonts bundled as resources. A name ending
// in "_rounded" comes from the round set, every other name from the regular set.

#include <QColor>
#include <QString>

class QPainter;
class QRectF;

// Registers the bundled icon fonts with the application and names, as the application
// font's family, the face that the system really draws for it, so that no text can fall
// back into an icon font. Safe to call more than once; returns false (and says which) when
// a font could not be loaded, in which case icons draw nothing.
bool loadIconFonts();

// Draws the icon `name` in a square `box` whose side is the icon size.
void paintMaterialIcon(QPainter &painter, const QRectF &box, const QString &name,
                       const QColor &colour);
