#pragma once

// The small dark button with rounded corners: icon before the label, as wide as both.

#include "screen/tap_box.h"

#include <QString>

class SecondaryButton final : public TapBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SecondaryButton)
public:
    SecondaryButton(const QString &icon, const QString &label, std::function<void()> onPressed,
                    QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont labelFont() const;

    const QString m_icon;
    const QString m_label;
};
