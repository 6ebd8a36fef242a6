#pragma once

// The large dark tile with an amber frame and glow: icon above a label that wraps within
// the fixed width.

#include "screen/tap_box.h"

#include <QString>

class MainButton final : public TapBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainButton)
public:
    static constexpr int fixedWidth = 195;

    MainButton(const QString &icon, const QString &label, std::function<void()> onPressed,
               QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QRect labelRect() const;
    QFont labelFont() const;

    const QString m_icon;
    const QString m_label;
};
