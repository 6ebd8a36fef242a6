#pragma once

// The small dark button with rounded corners: icon before the label, as wide as both.

#include "components/tap_box.h"

#include <QString>

using SecondaryButtonState = ButtonState;

class SecondaryButton final : public TapBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SecondaryButton)
public:
    SecondaryButton(const QString &icon, const QString &label, std::function<void()> onPressed,
                    QWidget *parent = nullptr);

    QString icon() const { return _icon; }
    QString label() const { return _label; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont _labelFont() const;

    const QString _icon;
    const QString _label;
};
