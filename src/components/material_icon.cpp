#include "components/material_icon.h"

#include "platform/platform.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QRawFont>

namespace {

struct IconFont
{
    const char *resource;
    QString family;
    bool loaded = false;
};

IconFont &_regular()
{
    static IconFont font{":/assets/fonts/MaterialIcons-Regular.ttf", {}};
    return font;
}

IconFont &_round()
{
    static IconFont font{":/assets/fonts/MaterialIconsRound-Regular.ttf", {}};
    return font;
}

bool _load(IconFont &font)
{
    if (font.loaded)
        return true;
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(font.resource));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (id < 0 || families.isEmpty()) {
        qWarning("icon font %s could not be loaded", font.resource);
        return false;
    }
    font.family = families.first();
    font.loaded = true;
    return true;
}

const QString _roundedSuffix = QStringLiteral("_rounded");

// Codepoints of the icons the panel shows. Drawing a codepoint skips shaping through the
// fonts' ligature tables; any other name is drawn through its ligature. The bundled fonts
// hold these icons only (scripts/subset-icon-fonts.sh cuts them), so a new icon must be
// added there too.
char16_t _codepoint(const QString &ligature)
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

void _pinTextFontToSystemFace()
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
    const bool regular = _load(_regular());
    const bool round = _load(_round());
    _pinTextFontToSystemFace();
    return regular && round;
}

void paintMaterialIcon(QPainter &painter, const QRectF &box, const QString &name,
                       const QColor &colour, IconText text)
{
    const bool rounded = name.endsWith(_roundedSuffix);
    IconFont &source = rounded ? _round() : _regular();
    if (!_load(source))
        return;
    // The fonts map each icon name to its glyph through a ligature, so the name itself can
    // be the text to draw.
    const QString ligature = rounded ? name.chopped(_roundedSuffix.size()) : name;
    const char16_t codepoint = text == IconText::Fastest ? _codepoint(ligature) : 0;
    QFont font(source.family);
    font.setPixelSize(qMax(1, qRound(box.height())));
    font.setHintingPreference(QFont::PreferNoHinting);
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(box, Qt::AlignCenter, codepoint ? QString(QChar(codepoint)) : ligature);
    painter.restore();
}

MaterialIcon::MaterialIcon(const QString &name, int size, const QColor &colour, QWidget *parent)
    : QWidget(parent), _name(name), _size(size), _colour(colour)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MaterialIcon::setColour(const QColor &colour)
{
    if (colour == _colour)
        return;
    _colour = colour;
    update();
}

void MaterialIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintMaterialIcon(painter, QRectF(rect()), _name, _colour);
}
