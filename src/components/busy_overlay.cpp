#include "components/busy_overlay.h"

#include "components/spinner.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

const QColor _amber(0xFFFFC107);
const QColor _white(0xFFFFFFFF);

constexpr int _barWidth = 200;
constexpr int _barHeight = 4;
constexpr int _barToText = 8;
constexpr int _labelToProgress = 15;
// Ten redraws a second read as smooth figures; more would only cost the download time.
constexpr qint64 _progressRedrawMs = 100;

// Tenths of a megabyte (10^6 bytes), rounded half up: "12,3 MB".
QString _megabytes(qint64 bytes)
{
    const qint64 tenths = (qMax<qint64>(bytes, 0) + 50'000) / 100'000;
    return QStringLiteral("%1,%2 MB").arg(tenths / 10).arg(tenths % 10);
}

} // namespace

QString downloadProgressText(qint64 received, qint64 total)
{
    if (total < 0)
        return _megabytes(received);
    return QStringLiteral("%1 de %2").arg(_megabytes(received), _megabytes(total));
}

// The thin determinate bar, when the size is known, and the figures beneath it. Not part
// of the overlay's column, so that showing it moves neither the spinner nor the text.
class DownloadProgressLine final : public QWidget
{
public:
    explicit DownloadProgressLine(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("downloadProgress"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(qMax(_barWidth, fontMetrics().horizontalAdvance(
                                         downloadProgressText(9'999'999'999, 9'999'999'999))),
                     _barHeight + _barToText + fontMetrics().height());
    }

    void setFigures(qint64 received, qint64 total)
    {
        _received = received;
        _total = total;
        setAccessibleName(downloadProgressText(received, total));
    }

    // Where the bar lies, in this widget's coordinates.
    QRect barArea() const { return {(width() - _barWidth) / 2, 0, _barWidth, _barHeight}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (_total > 0) {
            const QRect bar = barArea();
            QColor track = _amber;
            track.setAlphaF(0.3f);
            painter.fillRect(bar, track);
            const double done = qBound(0.0, double(_received) / double(_total), 1.0);
            painter.fillRect(QRect(bar.left(), bar.top(), qRound(done * bar.width()), bar.height()),
                             _amber);
        }
        painter.setPen(_white);
        painter.drawText(QRect(0, _barHeight + _barToText, width(), fontMetrics().height()),
                         Qt::AlignHCenter | Qt::AlignTop, downloadProgressText(_received, _total));
    }

private:
    qint64 _received = 0;
    qint64 _total = -1;
};

BusyOverlay::BusyOverlay(const QString &text, QWidget *parent)
    : QWidget(parent), _spinner(new Spinner(_amber, this)), _label(new QLabel(text, this)),
      _progress(new DownloadProgressLine(this))
{
    setObjectName(QStringLiteral("busyOverlay"));
    setAccessibleName(text);
    // Keeps the pointer events from bubbling to the parent as well as from the siblings below.
    setAttribute(Qt::WA_NoMousePropagation);
    setCursor(Qt::ArrowCursor);
    QPalette palette = _label->palette();
    palette.setColor(QPalette::WindowText, _white);
    _label->setPalette(palette);
    _label->setAttribute(Qt::WA_TransparentForMouseEvents);
    _progress->hide();
    // The figures follow the text wherever the column puts it.
    _label->installEventFilter(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();
    column->addWidget(_spinner, 0, Qt::AlignHCenter);
    column->addSpacing(15);
    column->addWidget(_label, 0, Qt::AlignHCenter);
    column->addStretch();

    setGeometry(parent->rect());
    parent->installEventFilter(this);
}

QString BusyOverlay::text() const
{
    return _label->text();
}

void BusyOverlay::showProgress(qint64 received, qint64 total, bool complete)
{
    // Paced by the figures' own arrival: no timer, and nothing drawn while none come. Figures
    // that come too soon after the last drawn are dropped, which costs a piece next to
    // nothing; the complete ones are never too soon.
    const bool first = _progress->isHidden();
    if (!first && !complete && _sinceProgressDrawn.isValid() &&
        _sinceProgressDrawn.elapsed() < _progressRedrawMs)
        return;
    _sinceProgressDrawn.start();
    _progress->setFigures(received, total);
    if (first) {
        placeProgress();
        _progress->show();
    } else {
        _progress->update();
    }
}

void BusyOverlay::clearProgress()
{
    _progress->hide();
    _progress->setFigures(0, -1);
    _sinceProgressDrawn.invalidate();
}

void BusyOverlay::placeProgress()
{
    const QRect label = _label->geometry();
    _progress->move((width() - _progress->width()) / 2, label.bottom() + 1 + _labelToProgress);
}

bool BusyOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    if (watched == _label && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeProgress();
    return QWidget::eventFilter(watched, event);
}

void BusyOverlay::hideEvent(QHideEvent *event)
{
    // Each showing starts without figures: a start that downloads nothing shows none.
    clearProgress();
    QWidget::hideEvent(event);
}

void BusyOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.9f));
}

void BusyOverlay::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void BusyOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void BusyOverlay::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

void BusyOverlay::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}

void BusyOverlay::wheelEvent(QWheelEvent *event)
{
    event->accept();
}
