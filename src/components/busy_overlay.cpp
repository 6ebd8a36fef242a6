#include "components/busy_overlay.h"

#include "components/spinner.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

const QColor _amber(0xFFFFC107);

} // namespace

BusyOverlay::BusyOverlay(const QString &text, QWidget *parent)
    : QWidget(parent), _spinner(new Spinner(_amber, this)), _label(new QLabel(text, this))
{
    setObjectName(QStringLiteral("busyOverlay"));
    setAccessibleName(text);
    // Keeps the pointer events from bubbling to the parent as well as from the siblings below.
    setAttribute(Qt::WA_NoMousePropagation);
    setCursor(Qt::ArrowCursor);
    QPalette palette = _label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xFFFFFFFF));
    _label->setPalette(palette);
    _label->setAttribute(Qt::WA_TransparentForMouseEvents);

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

bool BusyOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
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
