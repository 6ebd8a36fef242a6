#pragma once

// A black veil over its parent's whole area with a spinner and a line of text in its
// centre. While shown it takes every pointer event, so nothing beneath reacts to clicks or
// to the pointer passing over it.

#include <QWidget>

class QLabel;
class Spinner;

class BusyOverlay final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BusyOverlay)
public:
    BusyOverlay(const QString &text, QWidget *parent);

    Spinner *spinner() const { return _spinner; }
    QString text() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    Spinner *_spinner;
    QLabel *_label;
};
