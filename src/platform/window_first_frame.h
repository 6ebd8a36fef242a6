#pragma once

class QWidget;

namespace platform {

// When ARDELO_BENCH_EXIT_ON_FIRST_FRAME=1, prints the monotonic clock in nanoseconds once
// `window` has painted its first frame and quits, so that bench/gui_startup.py can time a
// launch. Does nothing otherwise.
void exitOnFirstFrameIfAsked(QWidget *window);

} // namespace platform
