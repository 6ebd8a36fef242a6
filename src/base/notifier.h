#pragma once

#include <QString>

class QObject;

// How the operator is told of what an operation did. Server control and web access only
// speak through it; the screen's side provides it and decides how a notice looks.
class Notifier
{
public:
    virtual ~Notifier() = default;
    virtual void showInformation(const QString &text) = 0;
    virtual void showError(const QString &text) = 0;
};

// The notifier that serves `context`: the context itself when it is one, otherwise the
// nearest of its parents that is. Nothing for a null context or one with none, as when the
// screen that began an operation has gone meanwhile.
Notifier *notifierFor(const QObject *context);

// Raises an information or an error notice through the notifier of `context`. Without one
// the notice only goes to the "ardelo.notifications" logging category.
void showToast(const QObject *context, const QString &text);
void showErrorToast(const QObject *context, const QString &text);
