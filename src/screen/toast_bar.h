#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>

class QLabel;
class QVariantAnimation;
class ToastStack;

enum class ToastKind
{
    Information,
    Error
};

// How long a bar slides and how long it is shown. The product always uses the defaults; tests
// hand in a longer display time to hold a bar in place, which the defaults allow only for an
// instant.
struct ToastTimings
{
    std::chrono::milliseconds slide{1000};
    std::chrono::milliseconds display{1000};
};

// One notification bar, a child of the window it is shown in and only as large as itself, so
// the rest of the window keeps its clicks.
class ToastBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ToastBar)
public:
    ToastBar(QWidget *window, ToastKind kind, const QString &text, ToastTimings timings);
    ~ToastBar() override;

    ToastKind kind() const { return m_kind; }
    QString text() const;
    QColor barColour() const;
    QColor textColour() const;

    // Sizes and places the bar from the window's current size and its own course.
    void relayout();
    // Raised, and its display time not yet up (nor cut short by a swipe).
    bool isWithinDisplayTime() const { return m_displayTimer.isActive(); }
    // Whether it waits for an error bar to go before it shows.
    bool isWaiting() const { return m_phase == Phase::Waiting; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    friend class ToastStack;

    enum class Phase
    {
        Waiting,
        SlidingIn,
        InPlace,
        Dragging,
        Settling,
        SlidingOut,
        Dismissing,
        Gone
    };

    // Begins the course: slides in, its display time starts.
    void begin();
    void announce();
    void onDisplayTimeUp();
    void expire();
    void onSlideFinished();
    void dismiss();
    void settle();
    void remove();
    int restY() const;

    QPointer<ToastStack> m_stack;
    ToastKind m_kind;
    QLabel *m_label;
    QVariantAnimation *m_slide;
    QVariantAnimation *m_drag;
    QTimer m_displayTimer;
    Phase m_phase = Phase::SlidingIn;
    bool m_timeUp = false;
    double m_progress = 0.0;
    int m_dragOffset = 0;
    qreal m_pressY = 0.0;
};

// Raises a notification over the window that holds `context`: an amber bar with black text
// for information, a red one with white text for an error, laid above all bars already
// there. Returns at once; the bar slides in, stays and slides out by itself.
ToastBar *raiseToastBar(QWidget *context, ToastKind kind, const QString &text,
                        ToastTimings timings = {});
