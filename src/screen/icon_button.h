#pragma once

// The standard material icon button: a 24-pixel icon on a round state layer that takes
// the theme's primary colour (the palette's Highlight) while hovered or pressed.

#include <QAbstractButton>
#include <QColor>

class IconButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IconButton)
public:
    static constexpr int iconSize = 24;

    IconButton(const QString &icon, const QColor &iconColour, QWidget *parent = nullptr);

    void setIconColour(const QColor &colour);

    QSize sizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    // The state layer drawn now: transparent at rest.
    QColor stateLayerColour() const;

    const QString m_icon;
    QColor m_iconColour;
    // Focus given by the keyboard shows a ring; focus that comes with the window does not.
    bool m_keyboardFocus = false;
};
