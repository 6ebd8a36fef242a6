#pragma once

// How the screen's own controls read to a screen reader: the action buttons as buttons
// that can be pressed, the status pill as the text it shows. Installed once, before the
// first of them is made.
void installAccessibleControls();
