/*
 * Turns the command line into a call of one command, or prints the help or version, and returns
 * the exit status. worldtool_main() prepares the streams, answers version and help requests
 * itself, then installs the interrupt handler and calls run_command(), which turns exceptions into
 * a line and a status. The help is joined from fixed text blocks, so the full help and a command's
 * own help share the same wording; only the palette is built from tables at run time.
 */
#include "game/platform/platform.h"
#include "tools/worldtool/worldtool.h"


#include <algorithm>
#include <cstdio>
#include <exception>

#include "game/terrain/biome.h"
#include "tools/worldtool/console.h"
#include "tools/worldtool/interrupts.h"
#include "tools/worldtool/map_render.h"
#include "tools/worldtool/options.h"

namespace {

// The help blocks are raw strings, printed with their blanks and line breaks as they stand. Each
// block but EXIT_STATUS ends in an empty line, so they are joined without separators. A closing
// parenthesis directly followed by a double quote would end such a string early.
constexpr std::string_view OVERVIEW =
    R"(worldtool: maps, chunk files and terrain values of the game's worlds.

  worldtool map [options]                   draw a region of chunks as a PNG image
  worldtool generate --world DIR [options]  write the chunk files of a region
  worldtool probe noise SEED X Y            one sample of the gradient noise
  worldtool probe tile SEED X Y             the terrain values behind one tile
  worldtool probe noise|tile -              queries from standard input
  worldtool find --from X,Y --biome B       the nearest regions of a biome
  worldtool serve [options]                 the seed explorer: the map in a browser
  worldtool --help                          this text
  worldtool COMMAND --help                  the options of one command
  worldtool --version                       the version

)";

// The short usage texts open the help of a single command only; the full help has OVERVIEW in
// their place.
constexpr std::string_view MAP_USAGE =
    "worldtool map [options]: draw a region of chunks as a PNG image.\n\n";
constexpr std::string_view GENERATE_USAGE =
    "worldtool generate --world DIR [options]: write the chunk files of a region.\n\n";
constexpr std::string_view PROBE_USAGE =
    "worldtool probe noise|tile SEED X Y|-: a noise sample, or the terrain values\n"
    "behind a tile.\n\n";
constexpr std::string_view FIND_USAGE =
    "worldtool find --from X,Y --biome B [options]: the regions of a biome nearest\n"
    "to a grid tile.\n\n";
constexpr std::string_view SERVE_USAGE =
    "worldtool serve [options]: the seed explorer, any seed's world in the browser.\n\n";

// Shared by the help of map and generate, so an option described here has to hold for both. The
// chunk formula also covers negative chunks: chunk -1 covers tiles -32 to -1. The limits and
// defaults in these blocks are plain text and do not follow a change in the code that applies
// them.
constexpr std::string_view REGION =
    R"(Region, in chunk coordinates (a chunk is 32 x 32 tiles: chunk X covers grid
tiles 32X to 32X+31; the game's status line shows the player's chunk). Both
ends of a range are included.
  --chunks X0:X1,Y0:Y1  chunks X0 to X1 by Y0 to Y1, e.g. --chunks -2:2,-2:2 is
                        the 5 x 5 chunks around the origin
  --centre X,Y          the centre chunk (also --center); default 0,0
  --radius R            chunks on each side of the centre; default 8, which
                        gives 17 x 17 chunks; 0 gives the centre chunk alone
  --force               allow a region more than 4096 chunks wide or high
                        (or a map of more than 268435456 pixels, or chunk
                        files of more than 1 GiB or than the disk has free)

Also:
  --seed N              the world seed, signed 64-bit decimal (from
                        -9223372036854775808 to 9223372036854775807); default
                        10172020, the game's seed
  --jobs N              worker threads; default every core
  --quiet               no progress bar (else one is shown on a terminal for
                        work that takes more than half a second)

)";

// The text speaks of "the palette below", so palette_help() has to come right after this block
// wherever it is used.
constexpr std::string_view MAP =
    R"(map:
  --out FILE            the PNG to write; default map.png. It is written to a
                        temporary file beside FILE and renamed over it when
                        complete, synced to the disk with its folder. A link
                        is followed and its target replaced; a folder, FIFO,
                        socket or device is refused.
  --scale N             N x N pixels per tile, 1 to 16; default 1
  --look game|map       game: each tile as the game draws it, its atlas cell
                        in its tint on black (16 is the game's own pixels,
                        smaller sizes average them, 1 is the tile's colour).
                        map: each tile one flat colour of the palette below,
                        and the empty ground the game leaves black in a muted
                        tone of its chunk's biome. Default: game at --scale
                        16, map below.
  --grid                outline the chunks: each chunk's top row and left
                        column of pixels lightened; the origin, grid tile 0,0,
                        gets a cross if it is on the map
  --mark X,Y            a magenta cross on grid tile X,Y, which must be on
                        the map (the game's status line shows the player's
                        tile as POS: [X,Y])
  --biomes              colour each chunk by its biome (the biome the status
                        line shows) instead of by tile: Grasslands, Forest,
                        Desert, Lake in the biomes' own colours
  --world DIR           read the chunks that have a file in the world folder
                        DIR, a folder like data/worlds/NAME that holds the
                        chunk files in NAME/chunks, so that collected trees
                        are gone; generate the others. DIR is only read.
                        A file that is short or corrupt (named after another
                        chunk, an unknown biome id, a tile the game does not
                        have) or no regular file is reported in one line and
                        generated instead.
  The image is at most 65535 pixels a side; it is made a band of chunk rows at
  a time, so memory stays small whatever its size.
  Example: worldtool map --centre 0,0 --radius 4 --scale 4 --grid --out spawn.png

)";

// The size given makes the need for space easy to work out: the example's ranges are 21 x 21
// chunks, 441 files of 23572 bytes, 10395252 bytes in all.
constexpr std::string_view GENERATE =
    R"(generate:
  --world DIR           the world folder (required); the files go to
                        DIR/chunks/X_Y.chunk. DIR and DIR/chunks are created
                        if missing, their parents are not.
  --overwrite           replace chunk files that exist (else they are skipped)
  Each file holds exactly the 23572 bytes the game writes for that chunk and
  seed, written the way the game writes it: to a temporary file in the same
  folder, renamed over the name. One sync of the file system at the end puts
  them all on the disk before they are counted. Do not run it on a world the
  game has open.
  A full disk, a read-only file system or a chunks folder that is gone stops
  the run at the first file, with the count of the whole files written.
  Example: worldtool generate --world data/worlds/test_world --chunks -10:10,-10:10

)";

// The field names and their order are described as an output format, so scripts may depend on
// them. In the level formula, c keeps the ends b = -1 and b = 1 where they are and lowers the
// middle: b = 0 gives 2 * 0.5^1.5 - 1, about -0.293, and with r1 and detail at 0 the level is
// about -0.205.
constexpr std::string_view PROBE =
    R"(probe:
  probe noise SEED X Y  SEED is signed 64-bit decimal; X and Y are binary64,
                        decimal or C hexadecimal floating point (0x1.8p+3),
                        less than 2^62 in magnitude. Answer: the noise value
                        to 9 significant digits and its binary32 pattern as 0x
                        and 8 hex digits; for the first example below
                          0.0065408349 0x3BD65480
  probe tile SEED X Y   X and Y are grid tile coordinates, signed 64-bit
                        decimal like SEED. Answer: name=value pairs separated
                        by single blanks, in this order, each float followed
                        by its pattern as NAME_bits=0x and 8 hex digits:
                          tile type            what the game shows there: the
                                               tile its chunk holds (the
                                               template, e.g. tree_tile) and
                                               its class, e.g. SOLID
                          biome biome_id       the chunk's biome, the one the
                                               status line shows
                          chunk local          the chunk, the tile inside it
                          follows              chunk or own: whose rules gave
                                               the tile; only the band four
                                               tiles wide along a chunk's
                                               edges may follow its own biome
                          broad                the broad biome sample
                          r1 r2 r3             the three regional samples
                          detail               the detail sample times 0.1
                          level                0.7 c + 0.3 r1 + detail, where
                                               c = 2 ((b + 1) / 2)^1.5 - 1
                          level01 r2_01 r3_01  the fields mapped to 0..1
                          own_biome_id own_biome  the biome of the tile's own
                                               position
                          hash                 the tile's position hash
                          t1 t2 t3             the three vegetation samples
                          vegetation           the vegetation value
                          own_tile             the tile the own biome's rules
                                               give
  With - in place of SEED X Y the queries are read from standard input, one
  "SEED X Y" a line, and answered one line each, in order, on every core
  (--jobs N). A malformed line ends the run with a message naming it.
  Examples: worldtool probe noise 10172020 0x1p-3 -7.5
            printf '0 16 16\n-1 -40 7\n' | worldtool probe tile -

)";

// The window grows with the square of the radius: the default 256 means 513 x 513 = 263169 chunks,
// the largest, 4096, means 8193 x 8193 = 67125249.
constexpr std::string_view FIND =
    R"(find:
  --from X,Y            the grid tile to search from (required), each from
                        -2147483648 to 2147483647
  --biome B             Grasslands, Forest, Desert or Lake (required; any case)
  --radius R            search the chunks within R chunks of the tile's chunk
                        in both axes, (2R + 1)^2 chunks; 0 to 4096, default 256
  --min-chunks N        count only regions of at least N chunks; default 1
  --limit K             at most K regions, 1 to 100; default 5
  --seed N              the world seed; default 10172020, the game's seed
  --jobs N              worker threads; default every core
  A chunk's biome is the one its chunk file holds, the biome of its centre
  tile; a region is a 4-connected set of chunks of the biome inside the
  window. Each region is one line, nearest first:
    chunk=X,Y tile=X,Y distance=D region_chunks=N
  its chunk nearest to the tile, that chunk's tile nearest to it, the distance
  in tiles to that tile (0.0 inside the chunk), and the region's chunks inside
  the window. Ties go to the smaller chunk y, then the smaller chunk x. When
  none is found, standard output stays empty and one line on standard error
  says so (status 0). The work grows with the window's area, (2R + 1)^2.
  Example: worldtool find --from 0,0 --biome Lake --min-chunks 20

)";

// The 2 s stated for --world has to cover the wait between two scans of the folder, the scan
// itself and the page's next poll.
constexpr std::string_view SERVE =
    R"(serve:
  --seed N              the seed the page opens with (and the world folder's);
                        default 10172020. The page can switch to any seed.
  --world DIR           also show the saved world DIR (e.g. data/worlds/test_world):
                        chunks with a file outlined, tiles that differ from the
                        seed's (collected trees) filled; follows the folder's
                        changes within 2 s. DIR is only read.
  --port N              the TCP port, 0 to 65535 (0: any free one); default 8765
  --bind ADDRESS        the numeric address to listen on; default 127.0.0.1,
                        this machine only. Any other address is reachable from
                        the network, and a warning says so.
  --host NAME           also answer requests for NAME (with any port), as the
                        name of a site behind a proxy; repeatable. Otherwise
                        only this address, localhost, 127.0.0.1 and [::1]
                        with the port are answered, others get 421.
  --jobs N              render threads; default every core
  Prints "Serving the map of seed N at http://127.0.0.1:8765/" and runs until
  Ctrl-C (status 130) or SIGTERM (143). The page's ? button explains zooms and
  layers.
  Example: worldtool serve --world data/worlds/test_world

)";

// The codes above 128 follow the shell's convention of 128 plus the signal number: SIGINT is 2,
// SIGPIPE 13 and SIGTERM 15. This block comes last in every help text, so it ends in a single line
// break.
constexpr std::string_view EXIT_STATUS =
    R"(Exit status: 0 done; 1 a file could not be written (one line each on standard
error; generate stops at the first failure that every file would meet, such as
a full disk); 2 a bad command line, with one line on standard error and nothing
written; 130 (SIGINT, Ctrl-C) or 143 (SIGTERM) interrupted, within a second and
leaving no partial file (map writes nothing, generate keeps only the whole
files it wrote); 141 the standard output of probe or find was closed (as by
| head).
)";

std::string hex_colour(Color c) {
  // Exactly "#", six hex digits and the terminating null. The components are bytes, so none needs
  // more than two digits; {255, 220, 0} gives #FFDC00, and alpha is left out.
  char text[8];
  std::snprintf(text, sizeof(text), "#%02X%02X%02X", c.r, c.g, c.b);
  return text;
}

// The palette from the table the maps are painted with.
std::string palette_help() {
  std::string text = "The map palette (--look map), colours as #RRGGBB:\n";
  auto line = [&](Color c, std::string_view name, std::string_view meaning) {
    std::string row = "  " + hex_colour(c) + "  " + std::string(name);
    // Pads the row so that the meanings line up at column 32, but always leaves at least one blank
    // after the name. For tree_tile the row is 2 + 7 + 2 + 9 = 20 characters and gets 12 blanks; a
    // row of 32 or more gets just one.
    row.resize(std::max<size_t>(row.size() + 1, 32), ' ');
    text += row + std::string(meaning) + "\n";
  };
  // Starts at 1 because template 0 has no single colour on this map: the next loop lists it once
  // per biome. The same index is used in tile_templates and map_palette.tiles, so the two tables
  // must keep the same order.
  for (size_t k = 1; k < tile_templates.size(); ++k) {
    line(map_palette.tiles[k].color, tile_templates[k].name, map_palette.tiles[k].meaning);
  }
  // These rows all carry the name of template 0 and differ in colour and meaning, one for each
  // biome id. map_palette.ground therefore needs an entry for every entry of biome_list.
  for (size_t id = 0; id < biome_list.size(); ++id) {
    line(map_palette.ground[id].color, tile_templates[0].name, map_palette.ground[id].meaning);
  }
  line(MARK_COLOUR, "--mark", "the cross of --mark and of the origin with --grid");
  return text + "\n";
}

std::string full_help() {
  // The same blocks as in help_text(), without the usage lines. A new command needs its block here
  // as well as a branch there.
  return std::string(OVERVIEW) + std::string(REGION) + std::string(MAP) + palette_help() +
         std::string(GENERATE) + std::string(PROBE) + std::string(FIND) + std::string(SERVE) +
         std::string(EXIT_STATUS);
}

// Looks at every word, also one that stands where an option's value belongs, so "map --out --help"
// prints help and draws nothing. An empty list gives false.
bool asks_for_help(const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (w == "--help" || w == "-h") return true;
  }
  return false;
}

}  // namespace

// A name that is not a command, the empty string included, falls through to the full help instead
// of an error: "worldtool nonsense --help" prints everything and ends with EXIT_OK.
std::string help_text(std::string_view command) {
  if (command == "map") {
    return std::string(MAP_USAGE) + std::string(REGION) + std::string(MAP) + palette_help() +
           std::string(EXIT_STATUS);
  }
  if (command == "generate") {
    return std::string(GENERATE_USAGE) + std::string(REGION) + std::string(GENERATE) +
           std::string(EXIT_STATUS);
  }
  if (command == "probe") return std::string(PROBE_USAGE) + std::string(PROBE) + std::string(EXIT_STATUS);
  if (command == "find") return std::string(FIND_USAGE) + std::string(FIND) + std::string(EXIT_STATUS);
  if (command == "serve") return std::string(SERVE_USAGE) + std::string(SERVE) + std::string(EXIT_STATUS);
  return full_help();
}

namespace {

// Takes the words by value because it removes the command's name from them. Exceptions derived
// from std::exception end here, so the caller gets a status and can still settle the interrupt
// state.
int run_command(std::vector<std::string> words) {
  try {
    // Has to come before front(), which is undefined on an empty vector.
    if (words.empty()) throw UsageError("no command given (see worldtool --help)");
    std::string command = words.front();
    // Each command gets only the words after its name: "map --grid" reaches run_map() as just
    // "--grid".
    words.erase(words.begin());
    if (command == "map") return run_map(words);
    if (command == "generate") return run_generate(words);
    if (command == "probe") return run_probe(words);
    if (command == "find") return run_find(words);
    if (command == "serve") return run_serve(words);
    throw UsageError("unknown command " + in_quotes(command) + " (see worldtool --help)");
  } catch (const UsageError& e) {
    // Handlers are tried in order, so this one stands before the general one to give a bad command
    // line its own status, the 2 of the help text.
    report_line(e.what());
    return EXIT_USAGE;
  } catch (const std::exception& e) {
    // Unwinding removes the temporaries; a crash would leave them.
    report_line(e.what());
    return EXIT_FAILED;
  }
}

}  // namespace

int worldtool_main(int argc, char** argv) {
  // A closed output becomes EPIPE, which each command handles, instead of a
  // signal that ends the process wherever it is; lines end in "\n" alone.
  platform::prepare_standard_streams();
  // Drops the program's name. With argc 0 there is none to drop; the range is then empty, and
  // run_command() reports that no command was given.
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Holds only when it is the sole word. "worldtool --version map" goes on to run_command(), which
  // rejects --version as an unknown command.
  if (words.size() == 1 && words[0] == "--version") {
    // The pieces are joined by the compiler, so VESK_VERSION must be a macro that expands to a
    // string literal.
    std::fputs("worldtool " VESK_VERSION "\n", stdout);
    return EXIT_OK;
  }
  // A true answer means there is at least one word, which makes the front() calls below valid.
  if (asks_for_help(words)) {
    // "worldtool map --help" is map's help; "worldtool --help map" the whole.
    std::string help = help_text(words.front().starts_with('-') ? "" : words.front());
    std::fwrite(help.data(), 1, help.size(), stdout);
    return EXIT_OK;
  }
  // Installed before any command starts, so that an interrupt can be noticed during the work; help
  // and version requests have returned by now.
  install_interrupt_handler();
  int status = run_command(std::move(words));
  if (interrupted()) {
    // The command has returned and its cleanup is done, so the deadline must no longer end the
    // process on its own.
    cancel_interrupt_deadline();
    // Only a command that stopped because of the interrupt gets the signal's status, such as 130
    // for Ctrl-C. If the signal came when the work was already complete, or had failed for another
    // reason, the command's own status stands.
    if (status == EXIT_INTERRUPTED) status = interrupt_status();
  }
  return status;
}
