// worldtool find: the regions of a biome nearest to a grid tile, one line
// each, as the explorer's /api/find gives them.
#include <string>
#include <vector>

#include "game/terrain/biome.h"
#include "tools/worldtool/console.h"
#include "tools/worldtool/find/find.h"
#include "tools/worldtool/interrupts.h"
#include "tools/worldtool/options.h"
#include "tools/worldtool/worldtool.h"

namespace {

// "X,Y", two grid coordinates.
Vec2i from_option(std::string_view text) {
  const size_t comma = text.find(',');
  // The second search starts after the first comma, so "3,4,5" is refused here instead of reaching
  // parse_int64 as "4,5".
  if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos) {
    throw UsageError("--from wants X,Y (a grid tile), got " + in_quotes(text));
  }
  return Vec2i{parse_int64(text.substr(0, comma), "a grid coordinate in --from"),
               parse_int64(text.substr(comma + 1), "a grid coordinate in --from")};
}

// An absent option gives the fallback unparsed. Ranges are not checked here: run_find passes the
// filled query to find_query_fault for that.
int64_t count_option(const CommandLine& line, std::string_view name, int64_t fallback) {
  auto text = line.value(name);
  return text ? parse_int64(*text, name) : fallback;
}

}  // namespace

// Option faults are thrown as UsageError before the search starts. The results are gathered in one
// string and written at the end, so an interrupted search prints no partial list.
int run_find(const std::vector<std::string>& words) {
  CommandLine line = split_command_line(
      "find", words,
      {{"--seed", true}, {"--from", true}, {"--biome", true}, {"--min-chunks", true},
       {"--limit", true}, {"--radius", true}, {"--jobs", true}});
  if (!line.arguments.empty()) {
    throw UsageError("find takes options only, got " + in_quotes(line.arguments.front()));
  }
  auto from = line.value("--from");
  auto biome = line.value("--biome");
  if (!from) throw UsageError("find needs --from X,Y, the grid tile to search from");
  if (!biome) throw UsageError("find needs --biome Grasslands, Forest, Desert or Lake");

  FindQuery q;
  q.seed = seed_option(line);
  const Vec2i tile = from_option(*from);
  q.x = tile.x;
  q.y = tile.y;
  std::optional<int32_t> id = biome_id_by_name(*biome);
  if (!id) {
    throw UsageError("--biome wants Grasslands, Forest, Desert or Lake, got " + in_quotes(*biome));
  }
  q.biome_id = *id;
  q.min_chunks = count_option(line, "--min-chunks", 1);
  q.limit = count_option(line, "--limit", FIND_DEFAULT_LIMIT);
  q.radius = count_option(line, "--radius", FIND_DEFAULT_RADIUS);
  // Needs every field of q set, defaults included, so it comes after the last assignment.
  if (std::string fault = find_query_fault(q); !fault.empty()) throw UsageError(fault);
  const int jobs = jobs_option(line);

  std::string out;
  for (const FoundRegion& r : find_regions(q, jobs)) {
    out += "chunk=" + std::to_string(r.chunk.x) + "," + std::to_string(r.chunk.y) +
           " tile=" + std::to_string(r.tile.x) + "," + std::to_string(r.tile.y) +
           " distance=" + distance_text(r) + " region_chunks=" + std::to_string(r.region_chunks) +
           "\n";
  }
  // Tested before the empty case: after an interrupt an empty list does not prove that no region
  // exists, and the message below would claim it.
  if (interrupted()) return EXIT_INTERRUPTED;
  if (out.empty()) {
    // The shift divides by 32 and rounds down, so tile 33 is in chunk 1 and tile -1 in chunk -1,
    // where -1 / 32 would give 0.
    report_line("no " + std::string(biome_list[static_cast<size_t>(q.biome_id)].name) +
                " region of at least " + std::to_string(q.min_chunks) + " chunks within " +
                std::to_string(q.radius) + " chunks of chunk " + std::to_string(q.x >> 5) + "," +
                std::to_string(q.y >> 5));
    // Finding nothing is a valid answer, not a failure.
    return EXIT_OK;
  }
  int error = write_stdout(out);
  // EINTR is reported as an interruption, apart from the other write errors, which go to
  // output_failed.
  if (error == EINTR) {
    report_line("interrupted");
    return EXIT_INTERRUPTED;
  }
  return error == 0 ? EXIT_OK : output_failed("find", error);
}
