// The game's one text formatter, for every message and both status lines.
//
//   "%i", "%d"  an integer in signed decimal; an enumeration by its number
//   "%v"        an integer as above; a string unchanged; an enumeration by its
//               declared name, or "%!(BAD ENUM VALUE=n)"; a Vec2i as
//               Vec2i{x = 3, y = -1}; a float as "%g" would print it
//   "%.0f"      a binary32 rounded to a whole number, halves to even, "-0"
//               for negative values that round to zero (as C's printf does)
//   "%%"        one "%"
//
// Every other character is copied, a "%" that starts none of the above too
// ("%s" stays "%s" and takes no argument). Text beyond 1023 bytes is cut there.
//
// Faults show in the text instead of stopping the program: a placeholder with
// no argument left prints "%!i(MISSING)" (its own letter), an argument of the
// wrong kind prints "%!i(float=2.5)" (the kind and the value as "%v" shows
// it). Arguments left over after the last placeholder are ignored.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "game/math/coords.h"

constexpr size_t FORMAT_BUFFER_SIZE = 1024;  // 1023 bytes of text and a zero

// One argument of a format, by kind. Enumerations carry their value and their
// declared name, found through an `enum_name` overload beside the enumeration
// (an empty name marks a value without one).
struct FormatArg {
  enum class Kind : uint8_t { INTEGER, STRING, ENUMERATION, VEC2I, FLOAT };
  Kind kind;
  int64_t integer = 0;  // an integer, or an enumeration's value
  union {
    std::string_view text;  // a string, or an enumeration value's name
    Vec2i vec;
    float real;
  };

  template <std::integral T>
  FormatArg(T v) : kind(Kind::INTEGER), integer(static_cast<int64_t>(v)), text() {}
  FormatArg(std::string_view s) : kind(Kind::STRING), text(s) {}
  FormatArg(const char* s) : kind(Kind::STRING), text(s ? s : "(null)") {}
  FormatArg(Vec2i v) : kind(Kind::VEC2I), vec(v) {}
  FormatArg(float f) : kind(Kind::FLOAT), real(f) {}
  template <class E>
    requires std::is_enum_v<E>
  FormatArg(E e)
      : kind(Kind::ENUMERATION),
        integer(static_cast<int64_t>(e)),
        text(enum_name(e)) {}
};

// Formats into out, which holds cap bytes; always zero-terminated when cap > 0.
// Returns the length written (at most cap - 1).
size_t format_into(char* out, size_t cap, std::string_view format,
                   const FormatArg* args, size_t arg_count);

// Formats into a buffer the caller owns.
template <size_t N, class... A>
size_t format_to(char (&out)[N], std::string_view format, const A&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  return format_into(out, N, format, list, sizeof...(A));
}

// Formats into the next of four rotating 1024-byte buffers of the calling
// thread, so a line stays intact while the next three are formatted.
// Allocates nothing.
const char* format_text_args(std::string_view format, const FormatArg* args,
                             size_t arg_count);

template <class... A>
const char* format_text(std::string_view format, const A&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  return format_text_args(format, list, sizeof...(A));
}

// One line on standard output: the formatted text and a newline, handed to
// the system in a single write so nothing stays buffered. Write errors are
// ignored.
void print_message_args(std::string_view format, const FormatArg* args,
                        size_t arg_count);

template <class... A>
void print_message(std::string_view format, const A&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  print_message_args(format, list, sizeof...(A));
}

// One line on standard error: the formatted text and a newline, in one write.
void print_error_args(std::string_view format, const FormatArg* args,
                      size_t arg_count);

template <class... A>
void print_error(std::string_view format, const A&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  print_error_args(format, list, sizeof...(A));
}
