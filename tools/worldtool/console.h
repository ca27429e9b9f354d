// The world tool's standard streams. Standard error: reported lines and the
// progress bar, shared by every thread, so that a line never lands inside the
// bar or another line. Standard output: the answers of probe and find,
// written whole.
#pragma once

#include <cstdint>
#include <string_view>

// One line "worldtool: TEXT" on standard error, written whole, from any
// thread; the progress bar is cleared first and drawn again later. Control
// characters in text are escaped, so the line stays one line.
void report_line(std::string_view text);

// "LABEL [####......] DONE/TOTAL  P%" over the bar drawn before.
void draw_progress_bar(std::string_view label, uint64_t done, uint64_t total);
// Clears the bar, if one is drawn.
void clear_progress_bar();

// A line (with its newline) written only if standard error takes it without
// waiting, over the bar if one is drawn: a full pipe may be what holds the
// process up. Async-signal-safe, for the interrupt deadline's handler.
void report_line_before_exit(std::string_view line);

// Writes all of text to standard output. Returns 0 or the errno that stopped
// it: EINTR once a signal has asked to stop, as a reader that takes nothing
// would keep the write waiting for ever. (A signal during a write that had
// made progress ends it short instead of with EINTR.)
int write_stdout(std::string_view text);
// The status after a failed write to standard output: a closed pipe (the
// reader has all it wanted, as with | head) ends the run quietly with
// EXIT_BROKEN_PIPE, as it ends other filters; any other failure is one line
// naming the command, and EXIT_FAILED.
int output_failed(std::string_view command, int error);
