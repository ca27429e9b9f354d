// Every bad command line gets one line on standard error, a non-zero status,
// and writes nothing at all.
#include <regex>

#include "support.h"

namespace {

// One command line, without the program's name, and a part of the message it must bring. The part
// is sought as a substring, so it can leave out text that is not under test; where it ends in a
// newline it also fixes the end of the line.
struct BadCase {
  std::vector<std::string> args;
  std::string says;  // a part of the message
};

// Many cases sit one step past a limit. Chunk ranges include both ends, so 0:4096 is 4097 chunks
// and -10:4090 is 4101. 0:2047 is 2048 chunks of 32 tiles, which at one pixel a tile makes 65536,
// one more than a side may have. With chunks 0:0 the map covers tiles 0 to 31, so marks at 32 and
// -1 fall just outside. 9223372036854775808 is one above the largest signed 64-bit value. The
// names world, world/chunks and file are what the test puts in place before each case; nowhere and
// missing do not exist.
const BadCase CASES[] = {
    {{}, "no command"},
    {{"frobnicate"}, "unknown command \"frobnicate\""},
    {{"map", "--bogus"}, "unknown option --bogus for map"},
    {{"map", "--version"}, "unknown option --version for map"},
    {{"generate", "--world", "w", "--scale", "2"}, "unknown option --scale for generate"},
    {{"map", "extra"}, "map takes no arguments"},
    {{"map", "--seed"}, "option --seed needs a value"},
    {{"map", "--grid=yes"}, "option --grid takes no value"},
    {{"map", "--seed", "12x"}, "--seed must be a signed decimal integer, got \"12x\""},
    {{"map", "--seed", "9223372036854775808"}, "--seed must be a signed 64-bit integer"},
    {{"map", "--seed", "-9223372036854775809"}, "--seed must be a signed 64-bit integer"},
    {{"map", "--chunks", "1:2"}, "--chunks wants X0:X1,Y0:Y1"},
    {{"map", "--chunks", "1:2,3"}, "--chunks wants X0:X1,Y0:Y1"},
    {{"map", "--chunks", "1:2:3,0:0"}, "--chunks wants X0:X1,Y0:Y1"},
    {{"map", "--chunks", "a:1,0:0"}, "a chunk coordinate in --chunks must be"},
    {{"map", "--chunks", "0:1,0:1x"}, "a chunk coordinate in --chunks must be"},
    {{"map", "--chunks", "2:1,0:0"}, "--chunks range \"2:1\" is inverted"},
    {{"generate", "--world", "w", "--chunks", "0:0,5:-5"}, "--chunks range \"5:-5\" is inverted"},
    {{"map", "--chunks", "0:4096,0:0"},
     "the region is 4097 chunks wide; more than 4096 needs --force"},
    {{"generate", "--world", "w", "--chunks", "0:0,-10:4090"}, "4101 chunks high"},
    {{"generate", "--world", "w", "--force", "--chunks",
      "0:0,-9223372036854775808:9223372036854775807"},
     "which not even --force allows"},
    {{"map", "--chunks", "0:1,0:1", "--centre", "0,0"}, "either as --chunks or as --centre"},
    {{"map", "--centre", "1"}, "--centre wants X,Y"},
    {{"map", "--radius", "-1"}, "--radius must not be negative"},
    {{"map", "--centre", "9223372036854775807,0", "--radius", "1"}, "beyond the 64-bit"},
    {{"map", "--scale", "0"}, "--scale must be from 1 to 16"},
    {{"map", "--scale", "17"}, "--scale must be from 1 to 16"},
    {{"map", "--jobs", "0"}, "--jobs must be from 1 to"},
    {{"map", "--chunks", "0:2047,0:0"}, "a side can be at most 65535 pixels"},
    {{"map", "--chunks", "0:600,0:600"}, "pixels needs --force"},
    {{"map", "--look", "atlas"}, "--look must be game or map, got \"atlas\""},
    {{"map", "--mark", "3"}, "--mark wants X,Y"},
    {{"map", "--mark", "1,x"}, "a grid coordinate in --mark must be"},
    {{"map", "--chunks", "0:0,0:0", "--mark", "32,0"}, "--mark \"32,0\" lies outside the map"},
    {{"map", "--chunks", "0:0,0:0", "--mark", "0,-1"}, "--mark \"0,-1\" lies outside the map"},
    {{"map", "--out", "world"}, "the output \"world\" is a folder"},
    {{"map", "--out", ""}, "--out needs a file name"},
    {{"map", "--world", "nowhere"}, "the world folder \"nowhere\" does not exist"},
    {{"map", "--world", "file"}, "the world folder \"file\" is not a folder"},
    {{"map", "--world", "world", "--out", "world/chunks/map.png"}, "inside the world folder"},
    {{"generate"}, "generate needs --world DIR"},
    {{"generate", "--world", "file/w"}, "cannot create the folder \"file/w\""},
    {{"generate", "--world", "missing/w"}, "cannot create the folder \"missing/w\""},
    {{"probe"}, "probe wants noise or tile"},
    {{"probe", "bogus", "1", "2", "3"}, "probe wants noise or tile"},
    {{"probe", "noise", "1", "2"}, "probe noise wants SEED X Y"},
    {{"probe", "tile", "1", "2", "3", "4"}, "probe tile wants SEED X Y"},
    {{"probe", "noise", "1", "inf", "0"}, "X must be a finite number"},
    {{"probe", "noise", "1", "0", "0x1p62"}, "Y must be less than 2^62"},
    {{"probe", "noise", "1", "1,5", "0"}, "X must be a finite number"},
    {{"probe", "tile", "1", "1.5", "0"}, "X must be a signed decimal integer"},
    {{"probe", "tile", "18446744073709551615", "0", "0"}, "SEED must be a signed 64-bit integer"},
    {{"probe", "tile", "--seed", "1", "0", "0", "0"}, "unknown option --seed for probe"},
    {{"find", "--biome", "Lake"}, "find needs --from X,Y"},
    {{"find", "--from", "0,0"}, "find needs --biome"},
    {{"find", "--from", "0,0", "--biome", "Swamp"}, "--biome wants Grasslands, Forest, Desert or Lake, got \"Swamp\""},
    {{"find", "--from", "0", "--biome", "Lake"}, "--from wants X,Y"},
    {{"find", "--from", "0,1,2", "--biome", "Lake"}, "--from wants X,Y"},
    {{"find", "--from", "0,1e3", "--biome", "Lake"}, "a grid coordinate in --from must be"},
    {{"find", "--from", "2147483648,0", "--biome", "Lake"}, "x 2147483648 is out of range"},
    {{"find", "--from", "0,-2147483649", "--biome", "Lake"}, "y -2147483649 is out of range"},
    {{"find", "--from", "0,0", "--biome", "Lake", "--radius", "4097"}, "radius 4097 is out of range: 0 to 4096"},
    {{"find", "--from", "0,0", "--biome", "Lake", "--radius", "-1"}, "radius -1 is out of range"},
    {{"find", "--from", "0,0", "--biome", "Lake", "--min-chunks", "0"}, "minimum size 0 is out of range"},
    {{"find", "--from", "0,0", "--biome", "Lake", "--min-chunks", "-3"}, "is out of range: 1 to"},
    {{"find", "--from", "0,0", "--biome", "Lake", "--limit", "0"}, "limit 0 is out of range: 1 to 100"},
    {{"find", "--from", "0,0", "--biome", "Lake", "--limit", "x"}, "--limit must be a signed decimal integer"},
    {{"find", "--from", "0,0", "--biome", "Lake", "east"}, "find takes options only"},
    // What the user typed is shown escaped and cut, so the line stays one
    // short line that does nothing to the terminal.
    {{"map", "--seed", "\x1b[2J\n12"}, "got \"\\x1b[2J\\n12\"\n"},
    {{"map", "--seed", std::string(100000, '9')}, "got \"" + std::string(80, '9') + "...\"\n"},
    {{"map", "--bo\x1b]0;t\x07gus"}, "unknown option --bo\\x1b]0;t\\x07gus for map"},
    {{"map", "--world", "world", "--out", "world/chunks/a\"b\\c\rd"},
     "the output \"world/chunks/a\\\"b\\\\c\\rd\" is inside the world folder"},
    {{"probe", "noise", "1", "\t" + std::string(200, 'x'), "0"},
     "got \"\\t" + std::string(79, 'x') + "...\"\n"},
};

class BadInputTest : public ToolTest {};

TEST_F(BadInputTest, OneLineNonZeroStatusNothingWritten) {
  for (const BadCase& c : CASES) {
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    // One case holds an argument of 100000 digits, so the trace shows the first 200 characters of
    // the command.
    SCOPED_TRACE("worldtool" + shown.substr(0, 200));
    // Each case starts from the same small tree, so what one case wrote cannot hide or cause a
    // failure in the next.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "world/chunks");
    // A regular file where a folder is wanted: it serves --world file, and file/w, which cannot be
    // created beneath it.
    write_file(dir_ / "file", {1});
    // Taken after the setup and before the run, so that the comparison at the end finds a file
    // added or removed by the command.
    const std::vector<std::string> before = list_tree(dir_);

    RunResult result = run(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    // ASSERT leaves the whole test at the first case with a wrong line count, so later cases are
    // then not run; the EXPECT checks let the loop go on. The error text is cut in the failure
    // message because it may be as long as the input.
    ASSERT_EQ(result.err_lines().size(), 1u) << result.err.substr(0, 500);
    EXPECT_TRUE(result.err.starts_with("worldtool: ")) << result.err.substr(0, 500);
    // Shown values keep 80 characters before the dots. A tab counts as one of them though it is
    // printed as two: a tab and 200 x come out as \t and 79 x.
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err.substr(0, 500);
    EXPECT_LE(result.err.size(), 300u);
    EXPECT_EQ(list_tree(dir_), before);
  }
}

// The whole help explains every command; COMMAND --help that command's
// options only, after a usage line.
TEST_F(BadInputTest, HelpExplainsTheCommandsAndExitsWell) {
  // The output must open with starts; the texts in has must occur in it and those in lacks must
  // not, which keeps one command's help free of another's options.
  struct Case {
    std::vector<std::string> args;
    std::string starts;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  };
  // Both word orders are covered: --help before map prints the whole help, with generate's
  // --overwrite in it, while map --help keeps to map. The generate case gives a world folder as
  // well, to show that -h wins over running the command.
  const Case cases[] = {
      {{"--help"}, "worldtool: ", {"worldtool map", "--scale", "--overwrite", "probe tile SEED X Y", "--version", "#"}, {}},
      {{"--help", "map"}, "worldtool: ", {"--scale", "--overwrite"}, {}},
      {{"map", "--help"}, "worldtool map [options]: ",
       {"--chunks", "--scale", "--look game|map", "--mark X,Y", "nothing_tile         empty ground in a Desert",
        "Exit status"},
       {"--overwrite", "probe noise SEED"}},
      {{"generate", "--world", "w", "-h"}, "worldtool generate --world DIR [options]: ",
       {"--chunks", "--overwrite", "Exit status"},
       {"--scale", "--look", "probe noise SEED"}},
      {{"probe", "-h"}, "worldtool probe noise|tile SEED X Y|-: ", {"probe tile SEED X Y", "own_tile", "Exit status"},
       {"--chunks", "--scale"}},
      {{"find", "--help"}, "worldtool find --from X,Y --biome B [options]: ",
       {"--from X,Y", "--min-chunks", "region_chunks=N", "Exit status"}, {"--scale", "own_tile"}},
      {{"serve", "--help"}, "worldtool serve [options]: ", {"--port N", "--bind ADDRESS", "Exit status"},
       {"--chunks", "--overwrite", "probe noise SEED"}},
  };
  for (const Case& c : cases) {
    // The modulo keeps the index in range: with a single argument 1 % 1 is 0 and that argument is
    // shown twice, with two or more it is 1.
    SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
    RunResult result = run(c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.starts_with(c.starts)) << result.out.substr(0, 200);
    for (const std::string& text : c.has) EXPECT_NE(result.out.find(text), std::string::npos) << text;
    for (const std::string& text : c.lacks) EXPECT_EQ(result.out.find(text), std::string::npos) << text;
  }
  // The generate case named w as its world; had it run instead of printing help, the folder would
  // be here.
  EXPECT_FALSE(fs::exists(dir_ / "w"));
}

// --version alone: one line, the program's name and a dotted version, as the
// package's own version is written.
TEST_F(BadInputTest, VersionIsOneLine) {
  RunResult result = run({"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // regex_match must match the whole output, so a second line, a missing newline or a version of
  // two numbers fails.
  EXPECT_TRUE(std::regex_match(result.out, std::regex("worldtool [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << result.out;
}

}  // namespace
