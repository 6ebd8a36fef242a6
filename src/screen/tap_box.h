#pragma once

// What both action-button kinds share: a button worked by the pointer only, with the
// pointing-hand cursor, whose tap is cancelled for good once dragged off the box, drawn as
// a rounded box whose colour follows hover and press with a linear 200 ms transition.
// Pressing, clicking and the screen reader's press action are QAbstractButton's.

#include <QAbstractButton>
#include <QColor>
#include <QVariantAnimation>

#include <functional>

// The pointer's hold on one button: hovered while the pointer is over it, pressed from tap
// down until the tap comes up or is cancelled.
struct ButtonState
{
    bool hovered = false;
    bool pressed = false;
};

struct ButtonColours
{
    QColor pressed;
    QColor hovered;
    QColor rest;

    // Pressed wins over hovered, hovered over rest.
    QColor pick(const ButtonState &state) const
    {
        return state.pressed ? pressed : state.hovered ? hovered : rest;
    }
};

inline constexpr int buttonColourTransitionMs = 200;

class TapBox : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TapBox)
protected:
    // `onPressed` runs at every click.
    TapBox(const ButtonColours &colours, double cornerRadius, std::function<void()> onPressed,
           QWidget *parent);

    // Fills the rounded box in the shown colour; subclasses draw their frame and content on it.
    void paintBox(QPainter &painter) const;

    bool event(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void cancelTap();
    // Moves the shown colour towards the one for the hover and the button's down state.
    void followState();

    const ButtonColours m_colours;
    const double m_cornerRadius;
    bool m_hovered = false;
    QColor m_target;
    QColor m_shown;
    QVariantAnimation m_transition;
};
