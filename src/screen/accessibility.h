#pragma once

// How the status pill reads to a screen reader: as the text it shows. Installed once,
// before the first pill is made. The buttons are QAbstractButton's and read as Qt's own.
void installAccessibleControls();
