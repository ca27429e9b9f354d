// The command line of worldtool: splitting it into options and arguments, and
// the values every command shares (seed, region, thread count).
//
// Any fault in the command line throws UsageError with a one-line reason; the
// entry point prints it and exits with status 2 before anything is written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "game/math/coords.h"
#include "game/world/game_world.h"

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr int64_t DEFAULT_SEED = GAME_SEED;
constexpr uint64_t REGION_SIDE_LIMIT = 4096;                    // chunks a side without --force
constexpr uint64_t REGION_SIDE_HARD_LIMIT = uint64_t{1} << 31;  // even with --force
constexpr int DEFAULT_RADIUS = 8;

// The chunks from x0 to x1 and y0 to y1, both ends included.
struct Region {
  int64_t x0;
  int64_t x1;
  int64_t y0;
  int64_t y1;

  uint64_t width() const { return static_cast<uint64_t>(x1) - static_cast<uint64_t>(x0) + 1; }
  uint64_t height() const { return static_cast<uint64_t>(y1) - static_cast<uint64_t>(y0) + 1; }
  uint64_t count() const { return width() * height(); }
  // Chunks in rows: index 0 is (x0, y0), index width() is (x0, y0 + 1).
  Vec2i chunk(uint64_t index) const {
    return Vec2i{static_cast<int64_t>(static_cast<uint64_t>(x0) + index % width()),
                 static_cast<int64_t>(static_cast<uint64_t>(y0) + index / width())};
  }
};

// One option a command accepts: "--name", with or without a value.
struct AcceptedOption {
  std::string_view name;
  bool takes_value;
};

// The words after the command: options by name ("" for a flag) and the
// arguments that are no options, in order. "--name=value" and "--name value"
// are the same; a later repetition replaces an earlier one.
struct CommandLine {
  std::map<std::string, std::string, std::less<>> options;
  std::vector<std::string> arguments;

  bool has(std::string_view name) const { return options.contains(name); }
  std::optional<std::string_view> value(std::string_view name) const;
};

// Anything that starts with "--" is an option and must be in `accepted`;
// "-" and negative numbers are arguments.
CommandLine split_command_line(std::string_view command, const std::vector<std::string>& words,
                               const std::vector<AcceptedOption>& accepted);

// User input shown in a message, so that the message stays one short line
// that does nothing to the terminal: at most SHOWN_CHARACTERS characters, then
// "..."; control characters, bytes that are no UTF-8 and the C1 controls
// escaped (\n, \t, \x1b), and a backslash or a double quote after a backslash.
constexpr size_t SHOWN_CHARACTERS = 80;
std::string shown_text(std::string_view text);
// "text", shown as above.
std::string in_quotes(std::string_view text);
// Appends c, escaped (\n, \x1b) if it is an ASCII control character.
void append_shown(std::string& out, char c);

int64_t parse_int64(std::string_view text, std::string_view what);
// A binary64 in decimal or C hexadecimal notation ("0x1.8p+3"); finite only.
std::optional<double> parse_double(std::string_view text);

// --seed, default DEFAULT_SEED.
int64_t seed_option(const CommandLine& line);
// --chunks X0:X1,Y0:Y1, or --centre X,Y (also --center) with --radius R;
// default the centre 0,0 with radius DEFAULT_RADIUS. Sides above
// REGION_SIDE_LIMIT need --force.
Region region_option(const CommandLine& line);
// --jobs, default available_cores().
int jobs_option(const CommandLine& line);
// The cores this process may run on.
int available_cores();

// The options every region command accepts.
std::vector<AcceptedOption> region_command_options();
