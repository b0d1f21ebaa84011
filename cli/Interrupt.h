#pragma once

#include <atomic>

namespace pw::cli {

// SIGINT, SIGTERM and SIGHUP end a job between two groups of files: the first one asks it to
// stop once the group being committed is on disk; a second one ends the process at once, which
// leaves nothing unsafe either, since each record is on disk before its file is replaced. A signal
// the process was started with ignored (nohup, a background job) stays ignored. With hangUpStops
// false, SIGHUP is left to the caller (watch reloads on it). With notifyFd, each signal's number
// is also written there, for an event loop to read. False when the signals cannot be caught.
// Until the job starts (see jobStarted) nothing has been written, and a signal ends the process
// at once with a line saying so.
bool catchInterrupts(bool hangUpStops, int notifyFd = -1);
// From now on a signal asks the job to stop instead.
void jobStarted();

// Set by the first signal that stops the job.
const std::atomic<bool>& interruptRequested();
// That signal, 0 while none came.
int interruptSignal();
// What a shell reports for a process the signal ended: 128 + its number (130 for SIGINT, 143
// for SIGTERM).
int interruptedStatus();
// "SIGINT", "SIGTERM" or "SIGHUP".
const char* interruptName();

} // namespace pw::cli
