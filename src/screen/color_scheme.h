#pragma once

// A material 3 light colour scheme grown from one seed colour. Tones are CIE L* values
// (0 black .. 100 white) taken along the seed's hue, which is close to the tonal palettes
// of material design 3 without carrying the whole colour-appearance model.

#include <QColor>
#include <QPalette>

// The panel's own colours, named once; every widget that draws in one of them uses it by name.
namespace palette {
inline const QColor black(0xFF000000);
inline const QColor white(0xFFFFFFFF);
// Material amber: the theme's seed, the large buttons' frame, the spinner.
inline const QColor amber(0xFFFFC107);
inline const QColor amber600(0xFFFFB300);
inline const QColor amber700(0xFFFFA000);
// Orange at alpha 150, the large buttons' glow.
inline const QColor amberGlow = QColor::fromRgba(0x96FF9900);
inline const QColor materialRed(0xFFF44336);
inline const QColor statusGreen(0xFF00F808);
// The small buttons: their box at rest, hovered and pressed, and their icon and label.
inline const QColor smallButtonGrey(0xFF222222);
inline const QColor smallButtonGreyHovered(0xFF333333);
inline const QColor smallButtonGreyPressed(0xFF444444);
inline const QColor smallButtonText(0xFFBBBBBB);
} // namespace palette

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
