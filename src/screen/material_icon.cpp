#include "screen/material_icon.h"

#include "desktop/window_debug.h"
#include "platform/platform.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>

namespace {

struct IconFont
{
    const char *resource;
    QString family;
    bool loaded = false;
};

IconFont &regularFont()
{
    static IconFont font{":/assets/fonts/MaterialIcons-Regular.ttf", {}};
    return font;
}

IconFont &roundFont()
{
    static IconFont font{":/assets/fonts/MaterialIconsRound-Regular.ttf", {}};
    return font;
}

bool load(IconFont &font)
{
    if (font.loaded)
        return true;
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(font.resource));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (id < 0 || families.isEmpty()) {
        qCWarning(windowLog) << "icon font" << font.resource << "could not be loaded";
        return false;
    }
    font.family = families.first();
    font.loaded = true;
    return true;
}

const QString roundedSuffix = QStringLiteral("_rounded");

// Codepoints of the icons the panel shows. Drawing a codepoint skips shaping through the
// fonts' ligature tables; any other name is drawn through its ligature. The bundled fonts
// hold these icons only (scripts/subset-icon-fonts.sh cuts them), so a new icon must be
// added there too.
char16_t knownCodepoint(const QString &ligature)
{
    static const QHash<QString, char16_t> known{
        {QStringLiteral("power_settings_new"), 0xe8ac},
        {QStringLiteral("people_alt"), 0xea21},
        {QStringLiteral("admin_panel_settings"), 0xef3d},
        {QStringLiteral("settings"), 0xe8b8},
        {QStringLiteral("file_copy"), 0xe173},
        {QStringLiteral("sync"), 0xe627},
    };
    return known.value(ligature, 0);
}

void pinTextFontToSystemFace()
{
    // A family that the toolkit cannot find among the installed ones (Wine's "MS Shell Dlg")
    // makes it take the first registered family by name, and "Ardelo Material Icons" comes
    // first: every letter the icon names use would then be drawn from an icon font.
    QFont font = QApplication::font();
    const QString face = platform::systemFontFace(font.family());
    if (face == font.family())
        return;
    font.setFamilies({face});
    QApplication::setFont(font);
}

} // namespace

bool loadIconFonts()
{
    const bool regular = load(regularFont());
    const bool round = load(roundFont());
    pinTextFontToSystemFace();
    return regular && round;
}

void paintMaterialIcon(QPainter &painter, const QRectF &box, const QString &name,
                       const QColor &colour)
{
    const bool rounded = name.endsWith(roundedSuffix);
    IconFont &source = rounded ? roundFont() : regularFont();
    if (!load(source))
        return;
    // The fonts map each icon name to its glyph through a ligature, so the name itself can
    // be the text to draw.
    const QString ligature = rounded ? name.chopped(roundedSuffix.size()) : name;
    const char16_t codepoint = knownCodepoint(ligature);
    QFont font(source.family);
    font.setPixelSize(qMax(1, qRound(box.height())));
    font.setHintingPreference(QFont::PreferNoHinting);
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(box, Qt::AlignCenter, codepoint ? QString(QChar(codepoint)) : ligature);
    painter.restore();
}
