#pragma once

// A black veil over its parent's whole area with a spinner and a line of text in its
// centre. While shown it takes every pointer event, so nothing beneath reacts to clicks or
// to the pointer passing over it. Under the text it can show how far a download has come.

#include <QElapsedTimer>
#include <QWidget>

class QLabel;
class Spinner;
class DownloadProgressLine;

class BusyOverlay final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BusyOverlay)
public:
    BusyOverlay(const QString &text, QWidget *parent);

    // Shows `received` of `total` bytes (total -1: not known) under the text. Called for
    // every piece of a download, it redraws at most every 100 ms, and always for the first
    // and the `complete` figures; figures that come sooner are passed over.
    void showProgress(qint64 received, qint64 total, bool complete);
    // Back to the spinner and the text alone. Hiding the overlay does the same.
    void clearProgress();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void placeProgress();

    Spinner *m_spinner;
    QLabel *m_label;
    DownloadProgressLine *m_progress;
    QElapsedTimer m_sinceProgressDrawn;
};
