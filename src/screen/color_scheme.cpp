/*
 * Turns one seed colour into a full light scheme and the scheme into a widget palette. The colour
 * maths runs in two directions: toLch takes a colour from sRGB through linear light and XYZ to
 * lightness, chroma and hue, and linearRgb goes back. tonalColor joins them, borrowing just the
 * hue from the seed and searching for a chroma that sRGB can show at the wanted tone. The
 * functions keep no state, so they can be called in any order.
 */
#include "screen/color_scheme.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// D65 white point of sRGB.
constexpr double whiteX = 0.95047;
constexpr double whiteY = 1.0;
constexpr double whiteZ = 1.08883;

double decodeGamma(double channel)
{
    // Near black the curve is a straight line, elsewhere a power; the two pieces meet at 0.04045,
    // which decodes to about 0.0031308, the limit encodeGamma tests. A channel of 0.5 decodes to
    // about 0.214.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double encodeGamma(double channel)
{
    return channel <= 0.0031308 ? channel * 12.92 : 1.055 * std::pow(channel, 1 / 2.4) - 0.055;
}

double labF(double t)
{
    constexpr double e = 216.0 / 24389.0;
    constexpr double k = 24389.0 / 27.0;
    // The straight piece below e avoids the cube root's unbounded slope at zero. With t = 0 it
    // gives 16/116, which toLch turns into lightness 0; t = 1 gives 1 and so lightness 100.
    return t > e ? std::cbrt(t) : (k * t + 16) / 116;
}

double labFInverse(double f)
{
    constexpr double e = 216.0 / 24389.0;
    constexpr double k = 24389.0 / 27.0;
    const double cube = f * f * f;
    // The limit is compared with the cube because e is a bound on labF's input, not on its result.
    return cube > e ? cube : (116 * f - 16) / k;
}

struct Lch
{
    double lightness;
    double chroma;
    double hue; // radians
};

Lch toLch(const QColor &colour)
{
    const double r = decodeGamma(colour.redF());
    const double g = decodeGamma(colour.greenF());
    const double b = decodeGamma(colour.blueF());
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / whiteX;
    const double y = (0.2126729 * r + 0.7151522 * g + 0.0721750 * b) / whiteY;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / whiteZ;
    const double fx = labF(x);
    const double fy = labF(y);
    const double fz = labF(z);
    const double a = 500 * (fx - fy);
    const double bb = 200 * (fy - fz);
    // The hue lies between -pi and pi; linearRgb passes it to cos and sin alone, so it needs no
    // wrapping.
    return {116 * fy - 16, std::hypot(a, bb), std::atan2(bb, a)};
}

// Linear sRGB of an L*C*h colour; channels may fall outside 0..1 when it is out of gamut.
std::array<double, 3> linearRgb(const Lch &lch)
{
    // Lightness alone fixes fy and with it Y, so changing the chroma leaves the tone untouched.
    // Tone 40 gives 56/116, about 0.483, whose cube is a Y of about 0.113.
    const double fy = (lch.lightness + 16) / 116;
    const double fx = fy + lch.chroma * std::cos(lch.hue) / 500;
    const double fz = fy - lch.chroma * std::sin(lch.hue) / 200;
    const double x = labFInverse(fx) * whiteX;
    const double y = labFInverse(fy) * whiteY;
    const double z = labFInverse(fz) * whiteZ;
    return {3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
            -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
}

bool inGamut(const std::array<double, 3> &rgb)
{
    // The slack absorbs rounding in the matrices, which would otherwise reject colours on the very
    // edge, such as white.
    return std::all_of(rgb.begin(), rgb.end(),
                       [](double c) { return c >= -1e-6 && c <= 1 + 1e-6; });
}

QColor fromLinear(const std::array<double, 3> &rgb)
{
    // Clamping comes before encoding because inGamut lets channels through that are up to 1e-6
    // outside the range.
    auto channel = [](double c) { return encodeGamma(std::clamp(c, 0.0, 1.0)); };
    return QColor::fromRgbF(float(channel(rgb[0])), float(channel(rgb[1])), float(channel(rgb[2])));
}

} // namespace

QColor tonalColor(const QColor &seed, double chroma, double tone)
{
    const Lch source = toLch(seed);
    // Lower the chroma until the colour fits in sRGB, keeping hue and tone exact.
    double low = 0;
    double high = chroma;
    // When the full chroma fits, low equals high and the loop below doesn't run.
    if (inGamut(linearRgb({tone, high, source.hue})))
        low = high;
    // Here low is the greatest chroma known to fit and high the least known not to. Each step
    // halves the gap: from 48 it takes 16 steps to get below 0.001.
    for (int step = 0; step < 30 && high - low > 1e-3; ++step) {
        const double middle = (low + high) / 2;
        if (inGamut(linearRgb({tone, middle, source.hue})))
            low = middle;
        else
            high = middle;
    }
    return fromLinear(linearRgb({tone, low, source.hue}));
}

ColorScheme lightColorSchemeFromSeed(const QColor &seed)
{
    // Chromas of the primary, secondary, neutral and neutral-variant palettes.
    constexpr double primaryChroma = 48;
    constexpr double secondaryChroma = 16;
    constexpr double neutralChroma = 4;
    constexpr double neutralVariantChroma = 8;
    // The error colours take their hue from this red instead of the seed, so they stay red under
    // any theme.
    const QColor errorSeed(0xFFB3261E);
    return {
        .primary = tonalColor(seed, primaryChroma, 40),
        .onPrimary = tonalColor(seed, primaryChroma, 100),
        .primaryContainer = tonalColor(seed, primaryChroma, 90),
        .onPrimaryContainer = tonalColor(seed, primaryChroma, 10),
        .secondary = tonalColor(seed, secondaryChroma, 40),
        .onSecondary = tonalColor(seed, secondaryChroma, 100),
        .surface = tonalColor(seed, neutralChroma, 98),
        .onSurface = tonalColor(seed, neutralChroma, 10),
        .onSurfaceVariant = tonalColor(seed, neutralVariantChroma, 30),
        .outline = tonalColor(seed, neutralVariantChroma, 50),
        .error = tonalColor(errorSeed, 84, 40),
        .onError = tonalColor(errorSeed, 84, 100),
    };
}

QPalette paletteFor(const ColorScheme &scheme)
{
    QPalette palette;
    palette.setColor(QPalette::Window, scheme.surface);
    palette.setColor(QPalette::WindowText, scheme.onSurface);
    palette.setColor(QPalette::Base, scheme.surface);
    palette.setColor(QPalette::AlternateBase, scheme.primaryContainer);
    palette.setColor(QPalette::Text, scheme.onSurface);
    palette.setColor(QPalette::PlaceholderText, scheme.onSurfaceVariant);
    palette.setColor(QPalette::Button, scheme.surface);
    palette.setColor(QPalette::ButtonText, scheme.primary);
    palette.setColor(QPalette::Highlight, scheme.primary);
    palette.setColor(QPalette::HighlightedText, scheme.onPrimary);
    // Tooltips swap the surface pair, which sets them off as dark boxes with light text.
    palette.setColor(QPalette::ToolTipBase, scheme.onSurface);
    palette.setColor(QPalette::ToolTipText, scheme.surface);
    palette.setColor(QPalette::Link, scheme.primary);
    palette.setColor(QPalette::Mid, scheme.outline);
    return palette;
}
