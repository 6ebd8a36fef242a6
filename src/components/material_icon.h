#pragma once

// Material icons drawn by name from the two icon fonts bundled as resources. A name ending
// in "_rounded" comes from the round set, every other name from the regular set.

#include <QColor>
#include <QString>
#include <QWidget>

class QPainter;
class QRectF;

// Registers the bundled icon fonts with the application and names, as the application
// font's family, the face that the system really draws for it, so that no text can fall
// back into an icon font. Safe to call more than once; returns false (and says which) when
// a font could not be loaded, in which case icons draw nothing.
bool loadIconFonts();

enum class IconText
{
    Fastest,  // the icon's codepoint where it is known, otherwise its ligature
    Ligature, // always the name through the font's ligature
};

// Draws the icon `name` in a square `box` whose side is the icon size.
void paintMaterialIcon(QPainter &painter, const QRectF &box, const QString &name,
                       const QColor &colour, IconText text = IconText::Fastest);

// A fixed-size square showing one icon in one colour.
class MaterialIcon final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MaterialIcon)
public:
    MaterialIcon(const QString &name, int size, const QColor &colour, QWidget *parent = nullptr);

    QString name() const { return _name; }
    QColor colour() const { return _colour; }
    void setColour(const QColor &colour);

    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _name;
    int _size;
    QColor _colour;
};
