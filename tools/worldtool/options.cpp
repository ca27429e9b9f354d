/*
 * Turns the words after a worldtool command into checked values. split_command_line sorts them
 * into a CommandLine using the command's accepted options, and seed_option, region_option and
 * jobs_option then read their values from it, supplying defaults and checking limits. These
 * readers keep no state, so their order is free once the line is split. User text that ends up in
 * an error message goes through shown_text or in_quotes first.
 */
#include "game/platform/platform.h"
#include "tools/worldtool/options.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

// Must stay below TEMPORARY_SLOTS in parallel.cpp, which counts on having more slots than worker
// threads.
constexpr int MAX_JOBS = 1024;

// "A:B" into its two ends; false if the text has no single colon.
bool split_pair(std::string_view text, char separator, std::string_view& first,
                std::string_view& second) {
  // Either half may be empty (":5" gives "" and "5"); parse_int64 then rejects the empty one. Both
  // halves are views into text.
  size_t at = text.find(separator);
  if (at == std::string_view::npos || text.find(separator, at + 1) != std::string_view::npos) {
    return false;
  }
  first = text.substr(0, at);
  second = text.substr(at + 1);
  return true;
}

// lo to hi inclusive: hi - lo + 1 chunks, which wraps to 0 for the whole
// 64-bit range, so the limits are checked on the difference.
void check_side(int64_t lo, int64_t hi, std::string_view axis, bool force) {
  // Needs lo <= hi. Unsigned subtraction gives the true distance even where hi - lo would overflow
  // int64_t.
  uint64_t difference = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
  // Checked first, so difference + 1 below cannot wrap. It also keeps each side at 2^31 or less,
  // so Region::count() is at most 2^62 and fits in 64 bits.
  if (difference >= REGION_SIDE_HARD_LIMIT) {
    throw UsageError("the region is more than " + std::to_string(REGION_SIDE_HARD_LIMIT) +
                     " chunks " + std::string(axis) + ", which not even --force allows");
  }
  // The side is difference + 1, hence >=: 0:4095 is 4096 chunks and passes, 0:4096 is 4097 and
  // needs --force.
  if (difference >= REGION_SIDE_LIMIT && !force) {
    throw UsageError("the region is " + std::to_string(difference + 1) + " chunks " +
                     std::string(axis) + "; more than " + std::to_string(REGION_SIDE_LIMIT) +
                     " needs --force");
  }
}

// Inclusive range "A:B" with A <= B.
void parse_range(std::string_view text, std::string_view axis, int64_t& low, int64_t& high) {
  std::string_view a, b;
  if (!split_pair(text, ':', a, b)) {
    throw UsageError("--chunks wants X0:X1,Y0:Y1, got " + in_quotes(text) + " for " +
                     std::string(axis));
  }
  low = parse_int64(a, "a chunk coordinate in --chunks");
  high = parse_int64(b, "a chunk coordinate in --chunks");
  // Equal ends are fine and mean one chunk. check_side and Region::width() rely on this order.
  if (low > high) {
    throw UsageError("--chunks range " + in_quotes(text) + " is inverted: " + std::string(axis) +
                     " runs from the smaller to the larger end");
  }
}

// centre +- radius, which must stay inside the 64-bit chunk range.
void span_around(int64_t centre, int64_t radius, int64_t& low, int64_t& high) {
  // The builtins report overflow instead of running into undefined signed arithmetic. Centre 0
  // with radius 8 gives -8 to 8, 17 chunks.
  if (__builtin_sub_overflow(centre, radius, &low) ||
      __builtin_add_overflow(centre, radius, &high)) {
    throw UsageError("--centre and --radius reach beyond the 64-bit chunk coordinates");
  }
}

// Takes an unsigned char so that bytes from 0x80 up index digits correctly: 0x1b splits into 1 and
// 11 and gives \x1b.
void append_escape(std::string& out, unsigned char c) {
  static constexpr char digits[] = "0123456789abcdef";
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 0xF];
  }
}

// The length of the well-formed UTF-8 sequence of a character from U+00A0 up
// that starts at text[at], or 0 (a stray or overlong byte, a surrogate, a C1
// control).
size_t printable_utf8_length(std::string_view text, size_t at) {
  // Past the end this yields 0, which lies in no continuation range, so a sequence cut off by the
  // end of the text is refused without a separate length check.
  auto byte = [&](size_t k) -> unsigned {
    return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
  };
  auto continuation = [&](size_t k, unsigned low, unsigned high) {
    return byte(k) >= low && byte(k) <= high;
  };
  unsigned lead = byte(0);
  if (lead == 0xC2) return continuation(1, 0xA0, 0xBF) ? 2 : 0;  // C1 controls below A0
  if (lead >= 0xC3 && lead <= 0xDF) return continuation(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would be a
    // surrogate (U+D800 to U+DFFF).
    unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would lie
    // beyond U+10FFFF.
    unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

}  // namespace

std::string shown_text(std::string_view text) {
  std::string shown;
  size_t at = 0;
  for (size_t characters = 0; at < text.size(); ++characters) {
    // Reached only while text remains, so exactly SHOWN_CHARACTERS characters get no dots. An
    // escape such as \x1b counts as one character here.
    if (characters == SHOWN_CHARACTERS) {
      shown += "...";
      break;
    }
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20 && c < 0x7F) {
      // Escaping the backslash keeps a typed \n distinct from the escape of a real newline.
      if (c == '\\' || c == '"') shown += '\\';
      shown += static_cast<char>(c);
      ++at;
    } else if (size_t length = printable_utf8_length(text, at); length > 0) {
      shown.append(text.substr(at, length));
      at += length;
    } else {
      // Only one byte is consumed, so a valid character right after a bad byte is still
      // recognised.
      append_escape(shown, c);
      ++at;
    }
  }
  return shown;
}

// Appended piece by piece: GCC 12 warns (-Wrestrict) about a false overlap
// in "\"" + std::string(text) when it is inlined.
std::string in_quotes(std::string_view text) {
  std::string quoted(1, '"');
  quoted += shown_text(text);
  quoted += '"';
  return quoted;
}

// Unlike shown_text, this works on single bytes and passes those from 0x80 up, quotes and
// backslashes unchanged. UTF-8 therefore survives, and text already escaped by in_quotes is not
// escaped twice.
void append_shown(std::string& out, char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) {
    append_escape(out, u);
  } else {
    out += c;
  }
}

// The view points into the string held by options, so it must not outlive this CommandLine or a
// change to that entry.
std::optional<std::string_view> CommandLine::value(std::string_view name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return std::string_view(it->second);
}

// A word that is just "--" is looked up like any other option; it does not end the options.
CommandLine split_command_line(std::string_view command, const std::vector<std::string>& words,
                               const std::vector<AcceptedOption>& accepted) {
  CommandLine line;
  for (size_t k = 0; k < words.size(); ++k) {
    std::string_view word = words[k];
    if (!word.starts_with("--")) {
      line.arguments.emplace_back(word);
      continue;
    }
    std::string_view name = word;
    std::optional<std::string_view> inline_value;
    // Splits at the first '=', so "--name=a=b" has the value "a=b", and "--name=" has an empty
    // value rather than a missing one.
    if (size_t eq = word.find('='); eq != std::string_view::npos) {
      name = word.substr(0, eq);
      inline_value = word.substr(eq + 1);
    }
    const AcceptedOption* option = nullptr;
    for (const AcceptedOption& s : accepted) {
      if (s.name == name) option = &s;
    }
    if (option == nullptr) {
      throw UsageError("unknown option " + shown_text(name) + " for " + std::string(command) +
                       " (see worldtool --help)");
    }
    if (!option->takes_value) {
      if (inline_value) throw UsageError("option " + shown_text(name) + " takes no value");
      line.options[std::string(name)] = "";
      continue;
    }
    if (!inline_value) {
      if (k + 1 == words.size()) throw UsageError("option " + std::string(name) + " needs a value");
      // The next word is taken whatever it looks like, which lets "--seed -5" work. Advancing k
      // keeps it from being read again as an argument or option.
      inline_value = words[++k];
    }
    line.options[std::string(name)] = std::string(*inline_value);
  }
  return line;
}

int64_t parse_int64(std::string_view text, std::string_view what) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars skips no white space and accepts no plus sign. It stops at the first character that
  // does not fit, so "12x" is caught by at != end.
  auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end) {
    bool range = error == std::errc::result_out_of_range;
    throw UsageError(std::string(what) + " must be a " +
                     (range ? "signed 64-bit integer (from -9223372036854775808 to "
                              "9223372036854775807)"
                            : "signed decimal integer") +
                     ", got " + in_quotes(text));
  }
  return value;
}

std::optional<double> parse_double(std::string_view text) {
  // strtod needs a terminated string; a number never needs more than this.
  char buffer[128];
  // strtod would skip leading white space.
  if (text.empty() || text.size() >= sizeof(buffer) ||
      std::isspace(static_cast<unsigned char>(text.front()))) {
    return std::nullopt;
  }
  // The size check above leaves room for the terminator.
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  char* end = nullptr;
  double value = std::strtod(buffer, &end);
  // The end test refuses trailing characters and an embedded null byte; isfinite refuses "inf",
  // "nan" and overflow such as "1e999".
  if (end != buffer + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

int64_t seed_option(const CommandLine& line) {
  auto text = line.value("--seed");
  return text ? parse_int64(*text, "--seed") : DEFAULT_SEED;
}

Region region_option(const CommandLine& line) {
  bool force = line.has("--force");
  auto chunks = line.value("--chunks");
  auto centre_text = line.value("--centre");
  // If both spellings are given, --centre wins.
  if (!centre_text) centre_text = line.value("--center");
  auto radius_text = line.value("--radius");
  if (chunks && (centre_text || radius_text)) {
    throw UsageError("give the region either as --chunks or as --centre and --radius, not both");
  }

  Region region{};
  if (chunks) {
    std::string_view xs, ys;
    if (!split_pair(*chunks, ',', xs, ys)) {
      throw UsageError("--chunks wants X0:X1,Y0:Y1, got " + in_quotes(*chunks));
    }
    parse_range(xs, "x", region.x0, region.x1);
    parse_range(ys, "y", region.y0, region.y1);
  } else {
    // Centre and radius each have their own default, so --radius 2 alone covers -2 to 2 on both
    // axes.
    int64_t cx = 0, cy = 0;
    if (centre_text) {
      std::string_view a, b;
      if (!split_pair(*centre_text, ',', a, b)) {
        throw UsageError("--centre wants X,Y, got " + in_quotes(*centre_text));
      }
      cx = parse_int64(a, "a chunk coordinate in --centre");
      cy = parse_int64(b, "a chunk coordinate in --centre");
    }
    int64_t radius = radius_text ? parse_int64(*radius_text, "--radius") : DEFAULT_RADIUS;
    // A negative radius can only come from the option, as the default is positive, so radius_text
    // holds a value in the message.
    if (radius < 0)
      throw UsageError("--radius must not be negative, got " + in_quotes(*radius_text));
    span_around(cx, radius, region.x0, region.x1);
    span_around(cy, radius, region.y0, region.y1);
  }
  // Both ways of giving the region meet here: radius 2047 makes 4095 chunks a side, radius 2048
  // makes 4097 and needs --force.
  check_side(region.x0, region.x1, "wide", force);
  check_side(region.y0, region.y1, "high", force);
  return region;
}

int available_cores() { return platform::cpu_count(); }

int jobs_option(const CommandLine& line) {
  auto text = line.value("--jobs");
  if (!text) return available_cores();
  int64_t jobs = parse_int64(*text, "--jobs");
  // Checked in 64 bits, before the narrowing to int.
  if (jobs < 1 || jobs > MAX_JOBS) {
    throw UsageError("--jobs must be from 1 to " + std::to_string(MAX_JOBS) + ", got " +
                     in_quotes(*text));
  }
  return static_cast<int>(jobs);
}

// split_command_line refuses names not listed, so an option read by the functions above must
// appear here, with the same spelling.
std::vector<AcceptedOption> region_command_options() {
  return {{"--seed", true},   {"--chunks", true}, {"--centre", true}, {"--center", true},
          {"--radius", true}, {"--force", false}, {"--jobs", true},   {"--quiet", false}};
}
