// The text formatter: a small printf of its own, because the game's messages
// and status lines need "%v" of enumerations and records, which printf lacks.
// Writes only into buffers it is given or owns; allocates nothing.
#include "game/text/format.h"

#include <unistd.h>

#include <cstdio>

#include "game/io/write_all.h"

namespace {

// Appends to a fixed buffer, keeping at most cap - 1 bytes and dropping the
// rest, so every caller may append without checking for room.
struct TextSink {
  char* out;
  size_t cap;
  size_t len = 0;

  void put(std::string_view s) {
    if (cap == 0) return;
    size_t room = cap - 1 - len;
    size_t n = s.size() < room ? s.size() : room;
    for (size_t i = 0; i < n; ++i) out[len + i] = s[i];
    len += n;
  }
};

// Signed decimal through the unsigned magnitude, so INT64_MIN needs no
// special case.
void put_integer(TextSink& sink, int64_t v) {
  char digits[24];
  size_t at = sizeof(digits);
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (v < 0) digits[--at] = '-';
  sink.put({digits + at, sizeof(digits) - at});
}

// printf on the value widened to binary64 (exact): glibc prints the exact
// decimal value and rounds halves to even, also far beyond 2^24, and gives
// "-0" for -0.0 and -0.5. FLT_MAX takes 39 digits.
void put_float(TextSink& sink, const char* conversion, float f) {
  char text[64];
  int n = std::snprintf(text, sizeof(text), conversion, static_cast<double>(f));
  if (n > 0 && static_cast<size_t>(n) < sizeof(text)) sink.put({text, static_cast<size_t>(n)});
}

void put_value(TextSink& sink, const FormatArg& arg) {
  switch (arg.kind) {
    case FormatArg::Kind::INTEGER:
      put_integer(sink, arg.integer);
      return;
    case FormatArg::Kind::STRING:
      sink.put(arg.text);
      return;
    case FormatArg::Kind::ENUMERATION:
      if (arg.text.empty()) {
        sink.put("%!(BAD ENUM VALUE=");
        put_integer(sink, arg.integer);
        sink.put(")");
      } else {
        sink.put(arg.text);
      }
      return;
    case FormatArg::Kind::VEC2I:
      sink.put("Vec2i{x = ");
      put_integer(sink, arg.vec.x);
      sink.put(", y = ");
      put_integer(sink, arg.vec.y);
      sink.put("}");
      return;
    case FormatArg::Kind::FLOAT:
      put_float(sink, "%g", arg.real);
      return;
  }
}

std::string_view kind_name(FormatArg::Kind kind) {
  switch (kind) {
    case FormatArg::Kind::INTEGER: return "int";
    case FormatArg::Kind::STRING: return "string";
    case FormatArg::Kind::ENUMERATION: return "enum";
    case FormatArg::Kind::VEC2I: return "Vec2i";
    case FormatArg::Kind::FLOAT: return "float";
  }
  return "?";
}

enum class Verb { INTEGER, VALUE, WHOLE_FLOAT };

constexpr std::string_view WHOLE_FLOAT_DIRECTIVE = "%.0f";

// The verb of the directive at format[at] (a '%') and its length; 0 for a '%'
// that starts no directive.
size_t parse_directive(std::string_view format, size_t at, Verb& verb) {
  if (at + 1 >= format.size()) return 0;
  switch (format[at + 1]) {
    case 'i':
    case 'd':
      verb = Verb::INTEGER;
      return 2;
    case 'v':
      verb = Verb::VALUE;
      return 2;
  }
  if (format.substr(at, WHOLE_FLOAT_DIRECTIVE.size()) == WHOLE_FLOAT_DIRECTIVE) {
    verb = Verb::WHOLE_FLOAT;
    return WHOLE_FLOAT_DIRECTIVE.size();
  }
  return 0;
}

bool accepts(Verb verb, FormatArg::Kind kind) {
  switch (verb) {
    case Verb::INTEGER:
      return kind == FormatArg::Kind::INTEGER || kind == FormatArg::Kind::ENUMERATION;
    case Verb::VALUE:
      return true;
    case Verb::WHOLE_FLOAT:
      return kind == FormatArg::Kind::FLOAT;
  }
  return false;
}

void put_argument(TextSink& sink, Verb verb, const FormatArg& arg) {
  if (verb == Verb::WHOLE_FLOAT) {
    put_float(sink, "%.0f", arg.real);
  } else if (verb == Verb::INTEGER) {
    put_integer(sink, arg.integer);
  } else {
    put_value(sink, arg);
  }
}

void print_line(int fd, std::string_view format, const FormatArg* args, size_t arg_count) {
  // The text with its newline in one buffer, so the line goes out whole.
  char line[FORMAT_BUFFER_SIZE + 1];
  size_t len = format_into(line, FORMAT_BUFFER_SIZE, format, args, arg_count);
  line[len] = '\n';
  // A failed write drops the rest, since nobody could be told.
  (void)write_all(fd, line, len + 1);
}

}  // namespace

size_t format_into(char* out, size_t cap, std::string_view format,
                   const FormatArg* args, size_t arg_count) {
  TextSink sink{out, cap};
  size_t next_arg = 0;
  size_t at = 0;
  while (at < format.size() && sink.len + 1 < cap) {
    size_t literal_end = format.find('%', at);
    if (literal_end == std::string_view::npos) literal_end = format.size();
    sink.put(format.substr(at, literal_end - at));
    at = literal_end;
    if (at == format.size()) break;

    if (format.substr(at, 2) == "%%") {
      sink.put("%");
      at += 2;
      continue;
    }
    Verb verb;
    size_t length = parse_directive(format, at, verb);
    if (length == 0) {
      sink.put("%");
      at += 1;
      continue;
    }
    std::string_view directive = format.substr(at + 1, length - 1);
    at += length;
    if (next_arg == arg_count) {
      sink.put("%!");
      sink.put(directive);
      sink.put("(MISSING)");
      continue;
    }
    const FormatArg& arg = args[next_arg++];
    if (accepts(verb, arg.kind)) {
      put_argument(sink, verb, arg);
    } else {
      sink.put("%!");
      sink.put(directive);
      sink.put("(");
      sink.put(kind_name(arg.kind));
      sink.put("=");
      put_value(sink, arg);
      sink.put(")");
    }
  }
  if (cap > 0) out[sink.len] = '\0';
  return sink.len;
}

const char* format_text_args(std::string_view format, const FormatArg* args,
                             size_t arg_count) {
  // Per thread, so tools that build chunk paths on many threads share nothing.
  thread_local char buffers[4][FORMAT_BUFFER_SIZE];
  thread_local unsigned next = 0;
  char* out = buffers[next];
  next = (next + 1) % 4;
  format_into(out, FORMAT_BUFFER_SIZE, format, args, arg_count);
  return out;
}

void print_message_args(std::string_view format, const FormatArg* args,
                        size_t arg_count) {
  print_line(STDOUT_FILENO, format, args, arg_count);
}

void print_error_args(std::string_view format, const FormatArg* args,
                      size_t arg_count) {
  print_line(STDERR_FILENO, format, args, arg_count);
}
