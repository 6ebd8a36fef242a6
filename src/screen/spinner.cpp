#include "screen/spinner.h"

#include <QEasingCurve>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// One grow-and-shrink of the arc, and one full turn of the whole; the cycle is a common
// multiple of both so that looping it shows no jump.
constexpr int strokeMs = 1333;
constexpr int rotationMs = 2222;
constexpr int cycleMs = strokeMs * rotationMs;
constexpr double strokeWidth = 4;
constexpr double travel = 270; // degrees the head and the tail each move per stroke

// Material's "fast out, slow in" curve over the part [begin, end] of a stroke.
double interval(double t, double begin, double end)
{
    static const QEasingCurve fastOutSlowIn = [] {
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.4, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
        return curve;
    }();
    return fastOutSlowIn.valueForProgress(std::clamp((t - begin) / (end - begin), 0.0, 1.0));
}

} // namespace

Spinner::Spinner(const QColor &colour, QWidget *parent)
    : QWidget(parent), m_colour(colour), m_clock(this)
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_clock.setStartValue(0);
    m_clock.setEndValue(cycleMs);
    m_clock.setDuration(cycleMs);
    m_clock.setLoopCount(-1);
    connect(&m_clock, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void Spinner::showEvent(QShowEvent *event)
{
    m_clock.start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent *event)
{
    m_clock.stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent *)
{
    const int ms = m_clock.currentTime();
    const double stroke = double(ms % strokeMs) / strokeMs;
    const double rotation = double(ms % rotationMs) / rotationMs;
    // The head runs ahead in the first half of a stroke and the tail catches up in the
    // second, while the whole drifts a quarter turn per stroke and turns on its own.
    const double head = interval(stroke, 0.0, 0.5);
    const double tail = interval(stroke, 0.5, 1.0);
    const double clockwiseStart = -90 + tail * travel + rotation * 360 + stroke * 90;
    const double clockwiseSweep = std::max((head - tail) * travel, 1.0);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_colour, strokeWidth, Qt::SolidLine, Qt::FlatCap));
    const double inset = strokeWidth / 2;
    const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt counts angles counter-clockwise in sixteenths of a degree.
    painter.drawArc(ring, qRound(-clockwiseStart * 16), qRound(-clockwiseSweep * 16));
}
