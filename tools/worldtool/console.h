// The world tool's standard error: reported lines and the progress bar,
// shared by every thread, so that a line never lands inside the bar or
// another line.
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
