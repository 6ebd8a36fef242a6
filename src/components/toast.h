#pragma once

#include <QString>

class QWidget;

enum class ToastKind
{
    Information,
    Error
};

// Raises a notification over the window that holds `context`: an amber bar with black text
// for information, a red one with white text for an error. Returns at once; the bar slides
// in, stays and slides out by itself.
void raiseToast(QWidget *context, ToastKind kind, const QString &text);
