#include "components/app_icon.h"

#include <QSize>

QIcon appIcon()
{
    // Given with their sizes, the files are not opened here; each is decoded on first use.
    // Larger sizes are left to the installed icons: the window system would copy every
    // size given here into each window at its creation.
    QIcon icon;
    for (const int size : {16, 32, 48, 64}) {
        icon.addFile(QStringLiteral(":/assets/icons/ardelo-validator-%1.png").arg(size),
                     QSize(size, size));
    }
    return icon;
}
