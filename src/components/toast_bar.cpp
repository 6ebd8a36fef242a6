#include "components/toast_bar.h"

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

namespace {

constexpr int _margin = 10;
constexpr int _padding = 16;
constexpr int _radius = 8;
constexpr int _textPixelSize = 14;
// Share of the bar's height a drag must cover before letting go dismisses the bar.
constexpr double _dismissShare = 0.4;
// The drag-driven moves (dismissal, spring back) are short so the bar stays under the finger.
constexpr int _dragAnimationMs = 200;

constexpr QRgb _amber = 0xFFFFC107;
constexpr QRgb _red = 0xFFF44336;
constexpr QRgb _black = 0xFF000000;
constexpr QRgb _white = 0xFFFFFFFF;

// Ease-out circular: fast at first, settling gently; run backwards it leaves slowly, then fast.
QEasingCurve _slideCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.075, 0.82), QPointF(0.165, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// A plain QWidget reads to a screen reader as a bare pane; as an alert its text is spoken
// when it appears.
QAccessibleInterface *_accessibleToastBar(const QString &className, QObject *object)
{
    if (className == QLatin1String(ToastBar::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::AlertMessage);
    return nullptr;
}

void _installAccessibleFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(&_accessibleToastBar);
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
    explicit ToastStack(QWidget *window) : QObject(window), _window(window)
    {
        _window->installEventFilter(this);
    }
    ~ToastStack() override { qApp->removeEventFilter(this); }

    static ToastStack *of(QWidget *window)
    {
        if (auto *stack = window->findChild<ToastStack *>(QString(), Qt::FindDirectChildrenOnly))
            return stack;
        return new ToastStack(window);
    }

    void add(ToastBar *bar)
    {
        // A sibling raised anywhere in the window is seen only by a filter on the application;
        // it is installed only while bars show, so an idle window pays nothing.
        if (_bars.isEmpty())
            qApp->installEventFilter(this);
        _bars.append(bar);
        bar->raise();
    }

    void remove(ToastBar *bar)
    {
        if (_bars.removeAll(bar) > 0 && _bars.isEmpty())
            qApp->removeEventFilter(this);
    }

    bool isTopmost(const ToastBar *bar) const { return !_bars.isEmpty() && _bars.last() == bar; }

    void restack()
    {
        for (auto *bar : std::as_const(_bars))
            bar->raise();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _window) {
            switch (event->type()) {
            case QEvent::Resize:
                for (auto *bar : std::as_const(_bars))
                    bar->relayout();
                break;
            case QEvent::ChildAdded:
            case QEvent::ChildPolished:
                // The new child is still being built; restack once it is done.
                if (!_bars.isEmpty() &&
                    !qobject_cast<ToastBar *>(static_cast<QChildEvent *>(event)->child()))
                    QMetaObject::invokeMethod(this, &ToastStack::restack, Qt::QueuedConnection);
                break;
            default:
                break;
            }
        } else if (event->type() == QEvent::ZOrderChange && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->parentWidget() == _window && !qobject_cast<ToastBar *>(widget))
                restack();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *_window;
    QList<ToastBar *> _bars;
};

ToastBar::ToastBar(QWidget *window, ToastKind kind, const QString &text, ToastTimings timings)
    : QWidget(window), _stack(ToastStack::of(window)), _kind(kind), _label(new QLabel(this)),
      _slide(new QVariantAnimation(this)), _drag(new QVariantAnimation(this))
{
    _installAccessibleFactory();
    setAccessibleName(text);

    QFont font = _label->font();
    font.setPixelSize(_textPixelSize);
    _label->setFont(font);
    _label->setTextFormat(Qt::PlainText);
    _label->setWordWrap(true);
    _label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _label->setText(text);
    QPalette palette = _label->palette();
    palette.setColor(QPalette::WindowText, textColour());
    _label->setPalette(palette);
    // The bar itself takes the press, so a swipe works over the text too.
    _label->setAttribute(Qt::WA_TransparentForMouseEvents);

    _slide->setStartValue(0.0);
    _slide->setEndValue(1.0);
    _slide->setDuration(static_cast<int>(timings.slide.count()));
    _slide->setEasingCurve(_slideCurve());
    connect(_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _progress = value.toDouble();
        relayout();
    });
    connect(_slide, &QVariantAnimation::finished, this, &ToastBar::_onSlideFinished);

    _drag->setDuration(_dragAnimationMs);
    _drag->setEasingCurve(QEasingCurve::OutCubic);
    connect(_drag, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _dragOffset = value.toInt();
        relayout();
    });
    connect(_drag, &QVariantAnimation::finished, this, [this] {
        if (_phase == Phase::Dismissing) {
            _remove();
        } else if (_phase == Phase::Settling) {
            _phase = Phase::InPlace;
            if (_timeUp)
                _expire();
        }
    });

    _displayTimer.setSingleShot(true);
    _displayTimer.setTimerType(Qt::PreciseTimer);
    _displayTimer.setInterval(timings.display);
    connect(&_displayTimer, &QTimer::timeout, this, &ToastBar::_onDisplayTimeUp);

    relayout();
    _stack->add(this);
    show();
    _announce();
    _slide->start();
    _displayTimer.start();
}

ToastBar::~ToastBar()
{
    if (_stack)
        _stack->remove(this);
}

QString ToastBar::text() const
{
    return _label->text();
}

QColor ToastBar::barColour() const
{
    return QColor::fromRgba(_kind == ToastKind::Error ? _red : _amber);
}

QColor ToastBar::textColour() const
{
    return QColor::fromRgba(_kind == ToastKind::Error ? _white : _black);
}

void ToastBar::relayout()
{
    auto *window = parentWidget();
    if (!window)
        return;
    const int width = std::max(0, window->width() - 2 * _margin);
    const int textWidth = std::max(0, width - 2 * _padding);
    int textHeight = _label->heightForWidth(textWidth);
    if (textHeight < 0)
        textHeight = _label->sizeHint().height();
    const int height = textHeight + 2 * _padding;
    const int hidden = window->height();
    const int rest = hidden - _margin - height;
    const int y = static_cast<int>(std::lround(hidden + (rest - hidden) * _progress)) + _dragOffset;
    setGeometry(_margin, y, width, height);
    _label->setGeometry(_padding, _padding, textWidth, textHeight);
}

void ToastBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(barColour());
    painter.drawRoundedRect(rect(), _radius, _radius);
}

void ToastBar::mousePressEvent(QMouseEvent *event)
{
    // A press while the bar slides is refused: the bar keeps its course, which is its spring
    // back.
    if (event->button() == Qt::LeftButton && _phase == Phase::InPlace) {
        _phase = Phase::Dragging;
        _pressY = event->scenePosition().y();
        _dragOffset = 0;
    }
    event->accept();
}

void ToastBar::mouseMoveEvent(QMouseEvent *event)
{
    if (_phase == Phase::Dragging) {
        // Window coordinates, since the bar itself moves under the pointer.
        _dragOffset =
            std::max(0, static_cast<int>(std::lround(event->scenePosition().y() - _pressY)));
        relayout();
    }
    event->accept();
}

void ToastBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (_phase == Phase::Dragging && event->button() == Qt::LeftButton) {
        if (_dragOffset > _dismissShare * height())
            _dismiss();
        else
            _settle();
    }
    event->accept();
}

void ToastBar::_announce()
{
    QAccessibleEvent event(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void ToastBar::_onDisplayTimeUp()
{
    _timeUp = true;
    // A bar held by the operator goes its way once let go.
    if (_phase == Phase::SlidingIn || _phase == Phase::InPlace)
        _expire();
}

void ToastBar::_expire()
{
    if (!_stack || !_stack->isTopmost(this)) {
        _remove();
        return;
    }
    _phase = Phase::SlidingOut;
    _slide->stop();
    _slide->setDirection(QAbstractAnimation::Backward);
    _slide->start();
}

void ToastBar::_onSlideFinished()
{
    if (_phase == Phase::SlidingIn)
        _phase = Phase::InPlace;
    else if (_phase == Phase::SlidingOut)
        _remove();
}

void ToastBar::_dismiss()
{
    _phase = Phase::Dismissing;
    _displayTimer.stop();
    const int outOfView = parentWidget()->height() - _restY();
    _drag->setStartValue(_dragOffset);
    _drag->setEndValue(outOfView);
    _drag->start();
}

void ToastBar::_settle()
{
    if (_dragOffset == 0) {
        _phase = Phase::InPlace;
        if (_timeUp)
            _expire();
        return;
    }
    _phase = Phase::Settling;
    _drag->setStartValue(_dragOffset);
    _drag->setEndValue(0);
    _drag->start();
}

void ToastBar::_remove()
{
    if (_phase == Phase::Gone)
        return;
    _phase = Phase::Gone;
    _displayTimer.stop();
    _slide->stop();
    _drag->stop();
    if (_stack)
        _stack->remove(this);
    hide();
    deleteLater();
}

int ToastBar::_restY() const
{
    return parentWidget()->height() - _margin - height();
}

ToastBar *raiseToastBar(QWidget *context, ToastKind kind, const QString &text, ToastTimings timings)
{
    return new ToastBar(context->window(), kind, text, timings);
}

#include "toast_bar.moc"
