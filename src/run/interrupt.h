// Ctrl-C, a hangup or a kill during a run: a thread of its own takes the
// signal (it is blocked in every other thread), lets the scale being
// written finish its lines, erases the progress line, says how many scales
// the result files hold, and ends the process as the signal would have.
#pragma once

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and so in every
// thread it starts afterwards, and starts the watcher. Call it before any
// other thread exists. Where no thread can be started, the signals keep
// their usual action (the result files still hold every finished scale).
void interrupt_watch_start();
