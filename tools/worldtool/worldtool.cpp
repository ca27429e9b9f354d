#include "tools/worldtool/worldtool.h"

#include <signal.h>

#include <cstdio>
#include <exception>

#include "tools/worldtool/options.h"
#include "tools/worldtool/parallel.h"

namespace {

constexpr std::string_view HELP =
    R"(worldtool: maps, chunk files and terrain values of the game's worlds.

  worldtool map [options]                   draw a region of chunks as a PNG image
  worldtool generate --world DIR [options]  write the chunk files of a region
  worldtool probe noise SEED X Y            one sample of the gradient noise
  worldtool probe tile SEED X Y             the terrain values behind one tile
  worldtool probe noise|tile -              queries from standard input
  worldtool --help                          this text (also COMMAND --help)

Region, for map and generate, in chunk coordinates (a chunk is 32 x 32 tiles:
chunk X covers grid tiles 32X to 32X+31; the game's status line shows the
player's chunk). Both ends of a range are included.
  --chunks X0:X1,Y0:Y1  chunks X0 to X1 by Y0 to Y1, e.g. --chunks -2:2,-2:2 is
                        the 5 x 5 chunks around the origin
  --centre X,Y          the centre chunk (also --center); default 0,0
  --radius R            chunks on each side of the centre; default 8, which
                        gives 17 x 17 chunks; 0 gives the centre chunk alone
  --force               allow a region more than 4096 chunks wide or high
                        (or a map of more than 268435456 pixels, or chunk
                        files of more than 1 GiB or than the disk has free)

Options of map and generate:
  --seed N              the world seed, signed 64-bit decimal (from
                        -9223372036854775808 to 9223372036854775807); default
                        10172020, the game's seed
  --jobs N              worker threads; default every core
  --quiet               no progress bar (else one is shown on a terminal for
                        work that takes more than half a second)

map:
  --out FILE            the PNG to write; default map.png. It is written to a
                        temporary file beside FILE and renamed when complete.
  --scale N             N x N pixels per tile, 1 to 16; default 1. At 1 each
                        tile is one pixel of its colour; from 2 up it is its
                        atlas cell in its tint on black, as the game draws it
                        (16 is the game's own pixels, smaller sizes average)
  --grid                outline the chunks: each chunk's top row and left
                        column of pixels lightened
  --biomes              colour each chunk by its biome (the biome the status
                        line shows) instead of by tile: Grasslands, Forest,
                        Desert, Lake in the biomes' own colours
  --world DIR           read the chunks that have a file in the world folder
                        DIR (e.g. data/worlds/test_world), so that collected
                        trees are gone; generate the others. DIR is only read.
                        A file that is short or corrupt (named after another
                        chunk, an unknown biome id, a tile the game does not
                        have) is reported in one line and generated instead.
  The image is at most 65535 pixels a side.
  Example: worldtool map --centre 0,0 --radius 4 --scale 4 --grid --out spawn.png

generate:
  --world DIR           the world folder (required); the files go to
                        DIR/chunks/X_Y.chunk. DIR and DIR/chunks are created
                        if missing, their parents are not.
  --overwrite           replace chunk files that exist (else they are skipped)
  Each file holds exactly the 23572 bytes the game writes for that chunk and
  seed, written the way the game writes it: to a temporary file in the same
  folder, renamed over the name. Do not run it on a world the game has open.
  A full disk, a read-only file system or a chunks folder that is gone stops
  the run at the first file, with the count of the whole files written.
  Example: worldtool generate --world data/worlds/test_world --chunks -10:10,-10:10

probe:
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
                          broad                the broad biome sample
                          r1 r2 r3             the three regional samples
                          detail               the detail sample times 0.1
                          level                0.7 c + 0.3 r1 + detail, where
                                               c = 2 ((b + 1) / 2)^1.5 - 1
                          level01 r2_01 r3_01  the fields mapped to 0..1
                          biome_id biome       the biome at the tile (id, name)
                          hash                 the tile's position hash
                          t1 t2 t3             the three vegetation samples
                          vegetation           the vegetation value
                          tile                 the tile the biome's rules give
                                               (the template, e.g. tree_tile)
                        A chunk's own tile can differ: away from its edges a
                        chunk follows the biome at its centre tile.
  With - in place of SEED X Y the queries are read from standard input, one
  "SEED X Y" a line, and answered one line each, in order, on every core
  (--jobs N). A malformed line ends the run with a message naming it.
  Examples: worldtool probe noise 10172020 0x1p-3 -7.5
            printf '0 16 16\n-1 -40 7\n' | worldtool probe tile -

Exit status: 0 done; 1 a file could not be written (one line each on standard
error; generate stops at the first failure that every file would meet, such as
a full disk); 2 a bad command line, with one line on standard error and nothing
written; 130 (SIGINT, Ctrl-C) or 143 (SIGTERM) interrupted, within a second and
leaving no partial file (map writes nothing, generate keeps only the whole
files it wrote); 141 probe's standard output was closed (as by | head).
)";

bool asks_for_help(const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (w == "--help" || w == "-h") return true;
  }
  return false;
}

}  // namespace

std::string_view help_text() { return HELP; }

namespace {

int run_command(std::vector<std::string> words) {
  try {
    if (words.empty()) throw UsageError("no command given (see worldtool --help)");
    std::string command = words.front();
    words.erase(words.begin());
    if (command == "map") return run_map(words);
    if (command == "generate") return run_generate(words);
    if (command == "probe") return run_probe(words);
    throw UsageError("unknown command " + in_quotes(command) + " (see worldtool --help)");
  } catch (const UsageError& e) {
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
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (asks_for_help(words)) {
    std::fwrite(HELP.data(), 1, HELP.size(), stdout);
    return EXIT_OK;
  }
  // A closed output becomes EPIPE, which each command handles, instead of a
  // signal that ends the process wherever it is.
  signal(SIGPIPE, SIG_IGN);
  install_interrupt_handler();
  int status = run_command(std::move(words));
  if (interrupted()) {
    cancel_interrupt_deadline();
    if (status == EXIT_INTERRUPTED) status = interrupt_status();
  }
  return status;
}
