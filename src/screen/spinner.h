#pragma once

// The indeterminate circular progress spinner of material design: an arc that grows,
// shrinks and turns. It animates only while it is shown, so a hidden spinner costs no
// timer at all.

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

class Spinner final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Spinner)
public:
    static constexpr int diameter = 36;

    explicit Spinner(const QColor &colour, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {diameter, diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    const QColor m_colour;
    QVariantAnimation m_clock;
};
