#pragma once

// The panel's mark, the amber "A" of the logo, as the window shows it in its title bar and
// task switchers. Installed menus use the same drawings (assets/icons).

#include <QIcon>
#include <QString>

// Name of the installed desktop entry and icon, without extension: desktops match the
// running window to its menu entry by it.
inline const QString appIconName = QStringLiteral("ardelo-validator");

// The mark at the sizes that title bars and task switchers ask for, from the built-in
// resources; each size is read when first drawn.
QIcon appIcon();
