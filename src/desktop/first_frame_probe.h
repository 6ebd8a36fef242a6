#pragma once

// Built into the panel only when the build option ARDELO_FIRST_FRAME_PROBE asks for it (the
// bench preset and the builds that run the suites): a release build's start-up has none.

class QWidget;

// When ARDELO_BENCH_EXIT_ON_FIRST_FRAME=1, prints the monotonic clock in nanoseconds once
// `window` has painted its first frame and quits, so that bench/gui_startup.py can time a
// launch; with ARDELO_FIRST_FRAME_GRAB=FILE it first saves what the screen shows of the
// window there, to compare first frames. Does nothing otherwise.
void exitOnFirstFrameIfAsked(QWidget *window);
