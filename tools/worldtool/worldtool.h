// worldtool: renders maps of a world, writes its chunk files ahead of time and
// prints the terrain values behind a tile or a noise sample. A program of its
// own beside the game; the game itself takes no arguments.
//
//   worldtool map [options]            a PNG of a region of chunks
//   worldtool generate --world DIR     the chunk files of a region
//   worldtool probe noise|tile SEED X Y, or - for queries on standard input
//   worldtool find --from X,Y --biome B   the nearest regions of a biome
//   worldtool serve [options]          the seed explorer, a map in the browser
//
// worldtool --help describes every option, worldtool COMMAND --help those of
// one command; the text is help_text().
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Exit statuses.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;         // a file could not be written
constexpr int EXIT_USAGE = 2;          // bad command line; nothing was written
constexpr int EXIT_INTERRUPTED = 130;  // SIGINT or SIGTERM; no partial file was left.
                                       // The program ends with 128 + the signal.
constexpr int EXIT_BROKEN_PIPE = 141;  // standard output was closed (128 + SIGPIPE)

// The whole program: parses argv, runs the command, returns the exit status.
int worldtool_main(int argc, char** argv);

// The help of one command ("map", "generate", "probe", "serve"), or of all
// of them for any other text.
std::string help_text(std::string_view command);

// The commands, each given the words after its name. A bad command line
// throws UsageError.
int run_map(const std::vector<std::string>& words);
int run_generate(const std::vector<std::string>& words);
int run_probe(const std::vector<std::string>& words);
int run_find(const std::vector<std::string>& words);
int run_serve(const std::vector<std::string>& words);
