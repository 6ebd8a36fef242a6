#include "screen/busy_overlay.h"

#include "screen/color_scheme.h"
#include "screen/spinner.h"
#include "server/status_texts.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int barWidth = 200;
constexpr int barHeight = 4;
constexpr int barToText = 8;
constexpr int labelToProgress = 15;
// Ten redraws a second read as smooth figures; more would only cost the download time.
constexpr qint64 progressRedrawMs = 100;

} // namespace

// The thin determinate bar, when the size is known, and the figures beneath it. Not part
// of the overlay's column, so that showing it moves neither the spinner nor the text.
class DownloadProgressLine final : public QWidget
{
public:
    explicit DownloadProgressLine(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("downloadProgress"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(qMax(barWidth, fontMetrics().horizontalAdvance(
                                        downloadProgressText(9'999'999'999, 9'999'999'999))),
                     barHeight + barToText + fontMetrics().height());
    }

    void setFigures(qint64 received, qint64 total)
    {
        m_received = received;
        m_total = total;
        setAccessibleName(downloadProgressText(received, total));
    }

    // Where the bar lies, in this widget's coordinates.
    QRect barArea() const { return {(width() - barWidth) / 2, 0, barWidth, barHeight}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (m_total > 0) {
            const QRect bar = barArea();
            QColor track = palette::amber;
            track.setAlphaF(0.3f);
            painter.fillRect(bar, track);
            const double done = qBound(0.0, double(m_received) / double(m_total), 1.0);
            painter.fillRect(QRect(bar.left(), bar.top(), qRound(done * bar.width()), bar.height()),
                             palette::amber);
        }
        painter.setPen(palette::white);
        painter.drawText(QRect(0, barHeight + barToText, width(), fontMetrics().height()),
                         Qt::AlignHCenter | Qt::AlignTop,
                         downloadProgressText(m_received, m_total));
    }

private:
    qint64 m_received = 0;
    qint64 m_total = -1;
};

BusyOverlay::BusyOverlay(const QString &text, QWidget *parent)
    : QWidget(parent), m_spinner(new Spinner(palette::amber, this)),
      m_label(new QLabel(text, this)), m_progress(new DownloadProgressLine(this))
{
    setObjectName(QStringLiteral("busyOverlay"));
    setAccessibleName(text);
    // Keeps the pointer events from bubbling to the parent as well as from the siblings below.
    setAttribute(Qt::WA_NoMousePropagation);
    setCursor(Qt::ArrowCursor);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, palette::white);
    m_label->setPalette(palette);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_progress->hide();
    // The figures follow the text wherever the column puts it.
    m_label->installEventFilter(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);
    column->addSpacing(15);
    column->addWidget(m_label, 0, Qt::AlignHCenter);
    column->addStretch();

    setGeometry(parent->rect());
    parent->installEventFilter(this);
}

void BusyOverlay::showProgress(qint64 received, qint64 total, bool complete)
{
    // Paced by the figures' own arrival: no timer, and nothing drawn while none come. Figures
    // that come too soon after the last drawn are dropped, which costs a piece next to
    // nothing; the complete ones are never too soon.
    const bool first = m_progress->isHidden();
    if (!first && !complete && m_sinceProgressDrawn.isValid() &&
        m_sinceProgressDrawn.elapsed() < progressRedrawMs)
        return;
    m_sinceProgressDrawn.start();
    m_progress->setFigures(received, total);
    if (first) {
        placeProgress();
        m_progress->show();
    } else {
        m_progress->update();
    }
}

void BusyOverlay::clearProgress()
{
    m_progress->hide();
    m_progress->setFigures(0, -1);
    m_sinceProgressDrawn.invalidate();
}

void BusyOverlay::placeProgress()
{
    const QRect label = m_label->geometry();
    m_progress->move((width() - m_progress->width()) / 2, label.bottom() + 1 + labelToProgress);
}

bool BusyOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    if (watched == m_label && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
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
