#pragma once

// The validator's supervision as a system service: the same controller as the panel's
// window, with no window, no tray and no display, started by the system at boot.

// Runs `ardelo-validator --service` until the system (or an operator) asks it to end:
// makes the application, keeps its crash traces and data in the machine's data folder,
// makes the automatic start and supervises, updates and logs the validator exactly as the
// panel does. Its end leaves the validator running, as the panel's exit does. Returns the
// process's exit status.
int runService(int argc, char *argv[]);
