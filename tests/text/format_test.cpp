/*
 * Checks the formatter from its directives to the file descriptor: the text for values, faults and
 * over-long results, and how a printed line reaches its stream. The table-driven tests hand their
 * rows to expect_cases, which formats each one and compares whole strings. The others call
 * format_text, format_into or the print functions directly, since they look at pointers, byte
 * counts or single writes. Results of format_text live in four buffers used in turn, so a pointer
 * is good only until the fourth call after it.
 */
#include "game/text/format.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/player/player.h"
#include "game/terrain/biome.h"
#include "game/tiles/tile.h"
#include "tests/support/test_support.h"

namespace {

struct FormatCase {
  const char* what;
  std::string_view format;
  std::vector<FormatArg> args;
  std::string_view expected;
};

std::string format_case(const FormatCase& c) {
  // The copy into a std::string makes the comparison one of contents and keeps the result whatever
  // later calls write.
  return format_text_args(c.format, c.args.data(), c.args.size());
}

void expect_cases(const std::vector<FormatCase>& cases) {
  for (const FormatCase& c : cases) {
    EXPECT_EQ(format_case(c), c.expected) << c.what << ": \"" << c.format << "\"";
  }
}

TEST(FormatText, Integers) {
  // INT64_MIN is the hard one: its magnitude does not fit int64_t, so negating it before writing
  // the digits would overflow. The byte 200 must come out as a number, neither a character nor
  // -56.
  expect_cases({
      {"zero", "%i", {0}, "0"},
      {"positive", "%d", {int64_t{528}}, "528"},
      {"negative", "%i", {-1}, "-1"},
      {"negative %d", "%d", {int64_t{-305}}, "-305"},
      {"smallest", "%i", {INT64_MIN}, "-9223372036854775808"},
      {"largest", "%d", {INT64_MAX}, "9223372036854775807"},
      {"unsigned byte", "%v", {uint8_t{200}}, "200"},
      {"%v of a negative", "%v", {int32_t{-7}}, "-7"},
      {"no fill around", "[%i,%i]", {-1, 33}, "[-1,33]"},
  });
}

TEST(FormatText, StringsAreCopiedUnchanged) {
  expect_cases({
      {"plain", "%v", {"Grasslands"}, "Grasslands"},
      {"empty", "a%vb", {""}, "ab"},
      {"percent inside is not a format", "%v", {"%i %v"}, "%i %v"},
      {"view", "<%v>", {std::string_view("Forest")}, "<Forest>"},
  });
  std::string dir = "data/worlds/test_world/chunks";
  EXPECT_STREQ(format_text("%v/%v_%v.chunk", dir, int64_t{12}, int64_t{-305}),
               "data/worlds/test_world/chunks/12_-305.chunk");
}

// Every enumeration's table of names, through the formatter: each value by
// its declared name, and a value without one by its number.
TEST(FormatText, EnumerationsByDeclaredName) {
  // The number of an unnamed value keeps its sign: the tile byte 255 stays 255, while the mode
  // cast from -1 prints -1.
  expect_cases({
      {"NOTHING", "%v", {NOTHING}, "NOTHING"},
      {"SOLID", "%v", {SOLID}, "SOLID"},
      {"FOLIAGE", "%v", {FOLIAGE}, "FOLIAGE"},
      {"WATER", "%v", {WATER}, "WATER"},
      {"type byte 7", "%v", {static_cast<TileType>(7)}, "%!(BAD ENUM VALUE=7)"},
      {"type byte 255", "%v", {static_cast<TileType>(255)}, "%!(BAD ENUM VALUE=255)"},
      {"NONE", "%v", {NONE}, "NONE"},
      {"TREE", "%v", {TREE}, "TREE"},
      {"interaction byte 2", "%v", {static_cast<InteractionKind>(2)}, "%!(BAD ENUM VALUE=2)"},
      {"INTERACT", "%v", {INTERACT}, "INTERACT"},
      {"ATTACK", "%v", {ATTACK}, "ATTACK"},
      {"STEAL", "%v", {STEAL}, "STEAL"},
      {"mode 3", "%v", {static_cast<InteractMode>(3)}, "%!(BAD ENUM VALUE=3)"},
      {"mode -1", "%v", {static_cast<InteractMode>(-1)}, "%!(BAD ENUM VALUE=-1)"},
      {"UP", "%v", {UP}, "UP"},
      {"DOWN", "%v", {DOWN}, "DOWN"},
      {"LEFT", "%v", {LEFT}, "LEFT"},
      {"RIGHT", "%v", {RIGHT}, "RIGHT"},
      {"direction 4", "%v", {static_cast<Direction>(4)}, "%!(BAD ENUM VALUE=4)"},
      {"GRASSLANDS", "%v", {GRASSLANDS}, "GRASSLANDS"},
      {"FOREST", "%v", {FOREST}, "FOREST"},
      {"LAKE", "%v", {LAKE}, "LAKE"},
      {"DESERT", "%v", {DESERT}, "DESERT"},
      {"biome kind 4", "%v", {static_cast<BiomeKind>(4)}, "%!(BAD ENUM VALUE=4)"},
      {"%i gives the number", "%i", {WATER}, "3"},
  });
}

TEST(FormatText, RecordsWithTypeAndFieldNames) {
  expect_cases({
      {"mixed signs", "%v", {Vec2i{3, -1}}, "Vec2i{x = 3, y = -1}"},
      {"origin", "%v", {Vec2i{0, 0}}, "Vec2i{x = 0, y = 0}"},
      {"extremes", "%v", {Vec2i{INT64_MIN, INT64_MAX}},
       "Vec2i{x = -9223372036854775808, y = 9223372036854775807}"},
      {"in a message", "Collected Tree from %v", {Vec2i{-1, 2}},
       "Collected Tree from Vec2i{x = -1, y = 2}"},
  });
}

TEST(FormatText, WholeFloatsRoundHalvesToEven) {
  // A half goes to the even neighbour: 2.5 to 2, 3.5 to 4. Adding 0.5 and truncating would fail
  // for 0.49999997f, whose float sum rounds to 1. 8388607.5f is the largest float with a fraction,
  // since from 2^23 on floats are at least one unit apart. 1e20f and FLT_MAX are beyond a 64-bit
  // integer.
  expect_cases({
      {"0.5", "%.0f", {0.5f}, "0"},
      {"1.5", "%.0f", {1.5f}, "2"},
      {"2.5", "%.0f", {2.5f}, "2"},
      {"3.5", "%.0f", {3.5f}, "4"},
      {"-0.5", "%.0f", {-0.5f}, "-0"},
      {"-1.5", "%.0f", {-1.5f}, "-2"},
      {"-2.5", "%.0f", {-2.5f}, "-2"},
      {"just below a half", "%.0f", {0.49999997f}, "0"},
      {"largest odd half", "%.0f", {8388607.5f}, "8388608"},
      {"largest even half", "%.0f", {8388606.5f}, "8388606"},
      {"whole", "%.0f", {33.0f}, "33"},
      {"whole negative", "%.0f", {-1.0f}, "-1"},
      {"negative zero, as printf", "%.0f", {-0.0f}, "-0"},
      {"zero", "%.0f", {0.0f}, "0"},
      {"2^24", "%.0f", {16777216.0f}, "16777216"},
      {"3e9", "%.0f", {3e9f}, "3000000000"},
      {"-3e9", "%.0f", {-3e9f}, "-3000000000"},
      {"1e10", "%.0f", {1e10f}, "10000000000"},
      {"nearest float to 1e20", "%.0f", {1e20f}, "100000002004087734272"},
      {"largest float", "%.0f", {FLT_MAX}, "340282346638528859811704183484516925440"},
      {"line 2", "Grid: (%.0f,%.0f)", {-1.0f, 33.0f}, "Grid: (-1,33)"},
  });
}

TEST(FormatText, OtherCharactersAndPercentSigns) {
  // A directive the formatter does not know is copied through and leaves the arguments alone, so
  // in "%s %i" the 5 still goes to %i.
  expect_cases({
      {"no placeholder", "Vesk game", {}, "Vesk game"},
      {"empty format", "", {}, ""},
      {"double percent", "100%% %i", {5}, "100% 5"},
      {"double percent before a letter", "%%i", {5}, "%i"},
      {"unknown directive takes no argument", "%s %i", {5}, "%s 5"},
      {"other precision is no directive", "%.1f|%i", {5}, "%.1f|5"},
      {"lone percent at the end", "50%", {}, "50%"},
      {"percent and blank", "% %v", {"x"}, "% x"},
      {"unicode copied", "Grün %v", {"Süd"}, "Grün Süd"},
  });
}

TEST(FormatText, FaultsShowInTheText) {
  // After a fault the rest of the format goes on: the closing parenthesis still follows the
  // missing float. A mismatched argument is used up, so the second %i gets the 2 and not the
  // string again.
  expect_cases({
      {"missing", "%i and %v", {1}, "1 and %!v(MISSING)"},
      {"missing float", "(%.0f)", {}, "(%!.0f(MISSING))"},
      {"string for %i", "%i", {"abc"}, "%!i(string=abc)"},
      {"float for %d", "%d", {2.5f}, "%!d(float=2.5)"},
      {"record for %i", "%i", {Vec2i{1, 2}}, "%!i(Vec2i=Vec2i{x = 1, y = 2})"},
      {"integer for %.0f", "%.0f", {3}, "%!.0f(int=3)"},
      {"enumeration for %.0f", "%.0f", {SOLID}, "%!.0f(enum=SOLID)"},
      {"a fault takes its argument", "%i %i", {"a", 2}, "%!i(string=a) 2"},
      {"extra arguments ignored", "%i", {1, 2}, "1"},
      {"%v of a float", "%v", {0.25f}, "0.25"},
  });
}

TEST(FormatText, CutAt1023Bytes) {
  std::string long_literal(2000, 'a');
  std::string text = format_text(long_literal);
  EXPECT_EQ(text, std::string(1023, 'a'));

  std::string long_argument(1500, 'b');
  EXPECT_EQ(std::string(format_text("%v", long_argument)), std::string(1023, 'b'));

  // The cut falls inside an argument's text: only its first bytes remain.
  std::string prefix(1020, 'c');
  // The prefix leaves 1023 - 1020 = 3 bytes, so the record is cut to its first three letters and
  // the number to its sign and two digits.
  EXPECT_EQ(std::string(format_text("%v%v", prefix, Vec2i{1, 2})), prefix + "Vec");
  EXPECT_EQ(std::string(format_text("%v%i", prefix, INT64_MIN)), prefix + "-92");

  // Exactly at the limit nothing is lost; a limit one byte too low would show here.
  std::string exact(1023, 'd');
  EXPECT_EQ(std::string(format_text("%v", exact)), exact);
}

TEST(FormatInto, SmallBuffersAreZeroTerminated) {
  const FormatArg args[] = {FormatArg(Vec2i{3, -1})};
  char out[8];
  // Size 5 holds four characters and the terminator; the return value counts only the characters.
  EXPECT_EQ(format_into(out, 5, "%v", args, 1), 4u);
  EXPECT_STREQ(out, "Vec2");

  EXPECT_EQ(format_into(out, 1, "%v", args, 1), 0u);
  EXPECT_STREQ(out, "");

  // With size 0 not even a terminator may be written; the marker shows that the first byte stays
  // untouched.
  out[0] = 'x';
  EXPECT_EQ(format_into(out, 0, "%v", args, 1), 0u);
  EXPECT_EQ(out[0], 'x');
}

TEST(FormatText, FourBuffersInTurn) {
  const char* lines[4];
  // All four pointers are taken before any is read, so a single shared buffer would show the last
  // line in each.
  for (int i = 0; i < 4; ++i) lines[i] = format_text("line %i", i);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::string(lines[i]), "line " + std::to_string(i));
  const char* fifth = format_text("line %i", 4);
  // For char pointers EXPECT_EQ compares addresses, so this holds whichever buffer the first call
  // happened to get.
  EXPECT_EQ(fifth, lines[0]);  // the oldest buffer is reused
  EXPECT_STREQ(lines[1], "line 1");
}

using PrintFunction = void (*)(std::string_view, const FormatArg*, size_t);

struct PrintCase {
  const char* what;
  int fd;
  PrintFunction print;
};

const PrintCase print_cases[] = {
    {"standard output", STDOUT_FILENO, print_message_args},
    {"standard error", STDERR_FILENO, print_error_args},
};

TEST(PrintLine, ReachesAPipeAtOnceWithOneNewline) {
  for (const PrintCase& c : print_cases) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // An empty pipe then makes read return -1 at once instead of hanging the test while a write
    // end is open.
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    std::string long_path(1500, 'p');
    const FormatArg args[] = {FormatArg(long_path)};
    {
      // The inner block ends the redirection before the expectations, whose messages could
      // otherwise go into the pipe.
      Redirect redirect(c.fd, ends[1]);
      c.print("Data dir: %v does not exist", args, 1);
    }
    close(ends[1]);
    // Nothing is left in a user-space buffer: the pipe already holds the
    // whole line, cut to 1023 bytes of text, and its newline.
    char got[4096];
    ssize_t n = read(ends[0], got, sizeof(got));
    close(ends[0]);
    // The literal start takes 10 of the 1023 bytes, so 1013 of the 1500 letters remain and the
    // words after them are cut; the newline comes on top, 1024 bytes in all.
    std::string expected = "Data dir: " + std::string(1023 - 10, 'p') + "\n";
    ASSERT_GT(n, 0) << c.what;
    EXPECT_EQ(std::string(got, static_cast<size_t>(n)), expected) << c.what;
  }
}

TEST(PrintLine, OneWriteForTheWholeLine) {
  for (const PrintCase& c : print_cases) {
    // A packet socket keeps the boundaries of writes, so each write arrives as
    // one packet: a line written in pieces would come out as several.
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    const FormatArg args[] = {FormatArg(Vec2i{-1, 2})};
    {
      Redirect redirect(c.fd, ends[1]);
      c.print("Collected Tree from %v", args, 1);
    }
    close(ends[1]);
    // Must hold the whole line, because recv drops the part of a packet that does not fit.
    char got[2048];
    ssize_t first = recv(ends[0], got, sizeof(got), 0);
    ASSERT_GT(first, 0) << c.what;
    EXPECT_EQ(std::string(got, static_cast<size_t>(first)),
              "Collected Tree from Vec2i{x = -1, y = 2}\n")
        << c.what;
    // With the write ends closed, 0 means the end of the stream; a line sent in two writes would
    // give a positive count here.
    EXPECT_EQ(recv(ends[0], got, sizeof(got), 0), 0) << c.what << ": a second packet";
    close(ends[0]);
  }
}

}  // namespace
