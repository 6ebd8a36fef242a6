#pragma once

// A text on a fully rounded fill that glows in the fill's own colour.

#include <QColor>
#include <QString>
#include <QWidget>

class GlowEffect;

class StatusPill final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusPill)
public:
    explicit StatusPill(QWidget *parent = nullptr);

    void setStatus(const QString &text, const QColor &fill, const QColor &textColour);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont textFont() const;

    QString m_text;
    QColor m_fill;
    QColor m_textColour;
    GlowEffect *m_glow;
};
