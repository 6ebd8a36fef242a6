#pragma once

// The headless `--service` mode: the controller, its supervision, background updates and
// log, with no window.
int runService(int argc, char *argv[]);
