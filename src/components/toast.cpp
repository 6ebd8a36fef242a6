#include "components/toast.h"

#include "components/toast_bar.h"

void raiseToast(QWidget *context, ToastKind kind, const QString &text)
{
    raiseToastBar(context, kind, text);
}
