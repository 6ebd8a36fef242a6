#pragma once

// A material 3 light colour scheme grown from one seed colour. Tones are CIE L* values
// (0 black .. 100 white) taken along the seed's hue, which is close to the tonal palettes
// of material design 3 without carrying the whole colour-appearance model.

#include <QColor>
#include <QPalette>

struct ColorScheme
{
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor secondary;
    QColor onSecondary;
    QColor surface;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor outline;
    QColor error;
    QColor onError;
};

// Opacity of the state layer that a control lays over itself while hovered and pressed.
inline constexpr double hoverStateLayerOpacity = 0.08;
inline constexpr double pressStateLayerOpacity = 0.12;

// The colour at CIE L* `tone` with the seed's hue and at most `chroma`, inside sRGB.
QColor tonalColor(const QColor &seed, double chroma, double tone);

ColorScheme lightColorSchemeFromSeed(const QColor &seed);

// The scheme in the palette roles that widgets without colours of their own draw from;
// Highlight carries the primary colour, the source of state layers.
QPalette paletteFor(const ColorScheme &scheme);
