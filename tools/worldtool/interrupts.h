// Ctrl-C and SIGTERM (and a closed console on Windows), and the deadline they
// start. Threads that do the work are started with the interrupts held back
// (platform::InterruptsHeld), so that they reach the thread that watches them.
//
// SIGINT and SIGTERM only set a flag: the work in hand is finished and no new
// work taken, so the caller can remove what it had not finished and leave no
// partial file behind. A thread can be stuck where no flag is seen (a write to
// a full pipe, a hung file system), so the first signal also starts a
// deadline: half a second later the registered temporary files
// (temporaries.h) are removed and the process ends with 128 + the signal.
#pragma once

// Sets the handlers; call once before any work starts.
void install_interrupt_handler();
bool interrupted();
// 130 after SIGINT, 143 after SIGTERM, 0 before either.
int interrupt_status();
// Called when the interrupted command has cleaned up and is about to end, so
// that the deadline no longer fires.
void cancel_interrupt_deadline();
