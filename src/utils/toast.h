#pragma once

#include <QObject>
#include <QString>

class QWidget;

enum class ToastKind
{
    Information,
    Error
};

// Raises an information notification (amber bar, black text) over the window that holds
// `context`. Returns at once; the bar slides in, stays and slides out by itself.
void showToast(QWidget *context, const QString &text);

// Raises an error notification (red bar, white text) over the window that holds `context`.
void showErrorToast(QWidget *context, const QString &text);

// Every notification raised, whether or not it has a window to be drawn in (a null
// context only announces it here). Screen-reader announcements and tests listen to it.
class ToastFeed final : public QObject
{
    Q_OBJECT
public:
    static ToastFeed &instance();

private:
    ToastFeed();

Q_SIGNALS:
    void raised(QWidget *context, ToastKind kind, const QString &text);
};
