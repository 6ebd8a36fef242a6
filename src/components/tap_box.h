#pragma once

// What both action-button kinds share: a hover area with the pointing-hand cursor, a tap
// detector that cancels a tap dragged off the box, and a rounded box whose colour follows
// the two flags with a linear 200 ms transition.

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

// The pointer's hold on one button: hovered while the pointer is over it, pressed from tap
// down until the tap comes up or is cancelled.
struct ButtonState
{
    bool hovered = false;
    bool pressed = false;

    friend bool operator==(const ButtonState &, const ButtonState &) = default;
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

class TapBox : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TapBox)
public:
    // Runs the button's action as a completed tap would, for assistive technology that
    // presses buttons without a pointer.
    void activate();

protected:
    TapBox(const ButtonColours &colours, double cornerRadius, std::function<void()> onPressed,
           QWidget *parent);

    // Fills the rounded box in the shown colour; subclasses draw their frame and content on it.
    void paintBox(QPainter &painter) const;

    bool event(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setState(ButtonState state);
    void cancelTap();

    const ButtonColours m_colours;
    const double m_cornerRadius;
    const std::function<void()> m_onPressed;
    ButtonState m_state;
    QColor m_shown;
    QVariantAnimation m_transition;
};
