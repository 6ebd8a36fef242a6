#pragma once

// The large dark tile with an amber frame and glow: icon above a label that wraps within
// the fixed width.

#include "components/tap_box.h"

#include <QString>

using MainButtonState = ButtonState;

class MainButton final : public TapBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainButton)
public:
    static constexpr int fixedWidth = 195;

    MainButton(const QString &icon, const QString &label, std::function<void()> onPressed,
               QWidget *parent = nullptr);

    QString icon() const { return _icon; }
    QString label() const { return _label; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QRect _labelRect() const;
    QFont _labelFont() const;

    const QString _icon;
    const QString _label;
};
