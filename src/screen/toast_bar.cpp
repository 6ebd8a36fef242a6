#include "screen/toast_bar.h"

#include "screen/color_scheme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEasingCurve>
#include <QLabel>
#include <QList>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <utility>

namespace {

constexpr int margin = 10;
constexpr int padding = 16;
constexpr int radius = 8;
constexpr int textPixelSize = 14;
// Share of the bar's height a drag must cover before letting go dismisses the bar.
constexpr double dismissShare = 0.4;
// The drag-driven moves (dismissal, spring back) are short so the bar stays under the finger.
constexpr int dragAnimationMs = 200;

// Ease-out circular: fast at first, settling gently; run backwards it leaves slowly, then fast.
QEasingCurve slideCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.075, 0.82), QPointF(0.165, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// A plain QWidget reads to a screen reader as a bare pane; as an alert its text is spoken
// when it appears.
QAccessibleInterface *accessibleToastBar(const QString &className, QObject *object)
{
    if (className == QLatin1String(ToastBar::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::AlertMessage);
    return nullptr;
}

void installAccessibleFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(&accessibleToastBar);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

// The bars of one window, in the order they were raised. Keeps them above every other child
// of the window, including layers (such as a busy overlay) that appear or are raised later.
class ToastStack final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ToastStack)
public:
    explicit ToastStack(QWidget *window) : QObject(window), m_window(window)
    {
        m_window->installEventFilter(this);
    }
    ~ToastStack() override { qApp->removeEventFilter(this); }

    static ToastStack *of(QWidget *window)
    {
        if (auto *stack = window->findChild<ToastStack *>(QString(), Qt::FindDirectChildrenOnly))
            return stack;
        return new ToastStack(window);
    }

    // An information bar raised while an error bar is still within its display time would
    // cover the error at once (a restart's "Iniciano validador..." over the loss that caused
    // it), so the error would never be read: it waits until no error bar is left, as do
    // those raised after it, so that they keep their order.
    bool mustWait(const ToastBar *bar) const
    {
        if (bar->kind() != ToastKind::Information)
            return false;
        return !m_waiting.isEmpty() ||
               std::any_of(m_bars.begin(), m_bars.end(), [](const ToastBar *shown) {
                   return shown->kind() == ToastKind::Error && shown->isWithinDisplayTime();
               });
    }

    void wait(ToastBar *bar) { m_waiting.append(bar); }

    void add(ToastBar *bar)
    {
        // A sibling raised anywhere in the window is seen only by a filter on the application;
        // it is installed only while bars show, so an idle window pays nothing.
        if (m_bars.isEmpty())
            qApp->installEventFilter(this);
        m_bars.append(bar);
        bar->raise();
    }

    // A bar that is gone, or going with its window.
    void forget(ToastBar *bar)
    {
        m_waiting.removeAll(bar);
        if (m_bars.removeAll(bar) > 0 && m_bars.isEmpty())
            qApp->removeEventFilter(this);
    }

    // A bar that has ended its course: the bars that waited for it may show.
    void remove(ToastBar *bar)
    {
        forget(bar);
        if (m_waiting.isEmpty() ||
            std::any_of(m_bars.begin(), m_bars.end(),
                        [](const ToastBar *shown) { return shown->kind() == ToastKind::Error; }))
            return;
        const QList<ToastBar *> released = std::exchange(m_waiting, {});
        for (auto *waiting : released)
            waiting->begin();
    }

    bool isTopmost(const ToastBar *bar) const { return !m_bars.isEmpty() && m_bars.last() == bar; }

    void restack()
    {
        for (auto *bar : std::as_const(m_bars))
            bar->raise();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window) {
            switch (event->type()) {
            case QEvent::Resize:
                for (auto *bar : std::as_const(m_bars))
                    bar->relayout();
                break;
            case QEvent::ChildAdded:
            case QEvent::ChildPolished:
                // The new child is still being built; restack once it is done.
                if (!m_bars.isEmpty() &&
                    !qobject_cast<ToastBar *>(static_cast<QChildEvent *>(event)->child()))
                    QMetaObject::invokeMethod(this, &ToastStack::restack, Qt::QueuedConnection);
                break;
            default:
                break;
            }
        } else if (event->type() == QEvent::ZOrderChange && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->parentWidget() == m_window && !qobject_cast<ToastBar *>(widget))
                restack();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_window;
    QList<ToastBar *> m_bars;
    QList<ToastBar *> m_waiting; // raised, not shown yet
};

ToastBar::ToastBar(QWidget *window, ToastKind kind, const QString &text, ToastTimings timings)
    : QWidget(window), m_stack(ToastStack::of(window)), m_kind(kind), m_label(new QLabel(this)),
      m_slide(new QVariantAnimation(this)), m_drag(new QVariantAnimation(this))
{
    installAccessibleFactory();
    setAccessibleName(text);

    QFont font = m_label->font();
    font.setPixelSize(textPixelSize);
    m_label->setFont(font);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label->setText(text);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, textColour());
    m_label->setPalette(palette);
    // The bar itself takes the press, so a swipe works over the text too.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_slide->setStartValue(0.0);
    m_slide->setEndValue(1.0);
    m_slide->setDuration(static_cast<int>(timings.slide.count()));
    m_slide->setEasingCurve(slideCurve());
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        relayout();
    });
    connect(m_slide, &QVariantAnimation::finished, this, &ToastBar::onSlideFinished);

    m_drag->setDuration(dragAnimationMs);
    m_drag->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_drag, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_dragOffset = value.toInt();
        relayout();
    });
    connect(m_drag, &QVariantAnimation::finished, this, [this] {
        if (m_phase == Phase::Dismissing) {
            remove();
        } else if (m_phase == Phase::Settling) {
            m_phase = Phase::InPlace;
            if (m_timeUp)
                expire();
        }
    });

    m_displayTimer.setSingleShot(true);
    m_displayTimer.setTimerType(Qt::PreciseTimer);
    m_displayTimer.setInterval(timings.display);
    connect(&m_displayTimer, &QTimer::timeout, this, &ToastBar::onDisplayTimeUp);

    if (m_stack->mustWait(this)) {
        m_phase = Phase::Waiting;
        m_stack->wait(this);
        return;
    }
    begin();
}

void ToastBar::begin()
{
    m_phase = Phase::SlidingIn;
    relayout();
    m_stack->add(this);
    show();
    announce();
    m_slide->start();
    m_displayTimer.start();
}

ToastBar::~ToastBar()
{
    if (m_stack)
        m_stack->forget(this);
}

QString ToastBar::text() const
{
    return m_label->text();
}

QColor ToastBar::barColour() const
{
    return m_kind == ToastKind::Error ? palette::materialRed : palette::amber;
}

QColor ToastBar::textColour() const
{
    return m_kind == ToastKind::Error ? palette::white : palette::black;
}

void ToastBar::relayout()
{
    auto *window = parentWidget();
    if (!window)
        return;
    const int width = std::max(0, window->width() - 2 * margin);
    const int textWidth = std::max(0, width - 2 * padding);
    int textHeight = m_label->heightForWidth(textWidth);
    if (textHeight < 0)
        textHeight = m_label->sizeHint().height();
    const int height = textHeight + 2 * padding;
    const int hidden = window->height();
    const int rest = hidden - margin - height;
    const int y =
        static_cast<int>(std::lround(hidden + (rest - hidden) * m_progress)) + m_dragOffset;
    setGeometry(margin, y, width, height);
    m_label->setGeometry(padding, padding, textWidth, textHeight);
}

void ToastBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(barColour());
    painter.drawRoundedRect(rect(), radius, radius);
}

void ToastBar::mousePressEvent(QMouseEvent *event)
{
    // A press while the bar slides is refused: the bar keeps its course, which is its spring
    // back.
    if (event->button() == Qt::LeftButton && m_phase == Phase::InPlace) {
        m_phase = Phase::Dragging;
        m_pressY = event->scenePosition().y();
        m_dragOffset = 0;
    }
    event->accept();
}

void ToastBar::mouseMoveEvent(QMouseEvent *event)
{
    if (m_phase == Phase::Dragging) {
        // Window coordinates, since the bar itself moves under the pointer.
        m_dragOffset =
            std::max(0, static_cast<int>(std::lround(event->scenePosition().y() - m_pressY)));
        relayout();
    }
    event->accept();
}

void ToastBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_phase == Phase::Dragging && event->button() == Qt::LeftButton) {
        if (m_dragOffset > dismissShare * height())
            dismiss();
        else
            settle();
    }
    event->accept();
}

void ToastBar::announce()
{
    QAccessibleEvent event(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void ToastBar::onDisplayTimeUp()
{
    m_timeUp = true;
    // A bar held by the operator goes its way once let go.
    if (m_phase == Phase::SlidingIn || m_phase == Phase::InPlace)
        expire();
}

void ToastBar::expire()
{
    if (!m_stack || !m_stack->isTopmost(this)) {
        remove();
        return;
    }
    m_phase = Phase::SlidingOut;
    m_slide->stop();
    m_slide->setDirection(QAbstractAnimation::Backward);
    m_slide->start();
}

void ToastBar::onSlideFinished()
{
    if (m_phase == Phase::SlidingIn)
        m_phase = Phase::InPlace;
    else if (m_phase == Phase::SlidingOut)
        remove();
}

void ToastBar::dismiss()
{
    m_phase = Phase::Dismissing;
    m_displayTimer.stop();
    const int outOfView = parentWidget()->height() - restY();
    m_drag->setStartValue(m_dragOffset);
    m_drag->setEndValue(outOfView);
    m_drag->start();
}

void ToastBar::settle()
{
    if (m_dragOffset == 0) {
        m_phase = Phase::InPlace;
        if (m_timeUp)
            expire();
        return;
    }
    m_phase = Phase::Settling;
    m_drag->setStartValue(m_dragOffset);
    m_drag->setEndValue(0);
    m_drag->start();
}

void ToastBar::remove()
{
    if (m_phase == Phase::Gone)
        return;
    m_phase = Phase::Gone;
    m_displayTimer.stop();
    m_slide->stop();
    m_drag->stop();
    if (m_stack)
        m_stack->remove(this);
    hide();
    deleteLater();
}

int ToastBar::restY() const
{
    return parentWidget()->height() - margin - height();
}

ToastBar *raiseToastBar(QWidget *context, ToastKind kind, const QString &text, ToastTimings timings)
{
    return new ToastBar(context->window(), kind, text, timings);
}

#include "toast_bar.moc"
