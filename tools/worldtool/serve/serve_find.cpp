/*
 * Answers a search for regions of a biome, from query parameters to JSON text. The query is parsed
 * before a place at the gate is taken, so a malformed one throws BadRequest without using a place.
 * A request the gate turns away gets status 503 and starts no search.
 */
#include "tools/worldtool/serve/serve_find.h"


#include "game/text/decimal.h"
#include "tools/worldtool/options.h"

namespace {

// Appended piece by piece: GCC 12 warns (-Wrestrict) about a false overlap
// in "\"" + std::string when it is inlined.
std::string decimal(int64_t v) {
  // As a JSON string the value survives readers that hold numbers as doubles: a bare
  // 9007199254740993 would become 9007199254740992 there.
  std::string out(1, '"');
  out += std::to_string(v);
  out += '"';
  return out;
}

}  // namespace

FindQuery parse_find_query(const QueryParams& query) {
  // Refusing unknown names keeps a misspelt "raduis" from silently searching with the default
  // radius.
  for (const auto& [name, value] : query) {
    if (name != "seed" && name != "x" && name != "y" && name != "biome" && name != "min_chunks" &&
        name != "limit" && name != "radius") {
      throw BadRequest("unknown query parameter " + in_quotes(name));
    }
  }
  // A fallback of nullopt makes the parameter required. The fallback stands in only for an absent
  // parameter; one that is present but unreadable is an error.
  auto number = [&](std::string_view name, std::optional<int64_t> fallback) -> int64_t {
    auto it = query.find(name);
    if (it == query.end()) {
      if (!fallback) throw BadRequest("missing query parameter " + in_quotes(name));
      return *fallback;
    }
    std::optional<int64_t> value = parse_decimal(it->second);
    if (!value) {
      throw BadRequest(std::string(name) + " must be a whole number in plain decimal, got " +
                       in_quotes(it->second));
    }
    return *value;
  };
  FindQuery q;
  q.seed = number("seed", std::nullopt);
  q.x = number("x", std::nullopt);
  q.y = number("y", std::nullopt);
  auto biome = query.find("biome");
  if (biome == query.end()) throw BadRequest("missing query parameter \"biome\"");
  std::optional<int32_t> id = biome_id_by_name(biome->second);
  if (!id) {
    throw BadRequest("biome must be Grasslands, Forest, Desert or Lake, got " + in_quotes(biome->second));
  }
  q.biome_id = *id;
  q.min_chunks = number("min_chunks", 1);
  q.limit = number("limit", FIND_DEFAULT_LIMIT);
  q.radius = number("radius", FIND_DEFAULT_RADIUS);
  // Judges the query as a whole, so every field must be set by now; an empty text means no fault.
  if (std::string fault = find_query_fault(q); !fault.empty()) throw BadRequest(fault);
  return q;
}

std::string find_json(const std::vector<FoundRegion>& regions) {
  std::string out = "{\"results\":[";
  for (size_t k = 0; k < regions.size(); ++k) {
    const FoundRegion& r = regions[k];
    if (k > 0) out += ',';
    out += "{\"chunk\":{\"x\":" + decimal(r.chunk.x) + ",\"y\":" + decimal(r.chunk.y) + "}";
    out += ",\"tile\":{\"x\":" + decimal(r.tile.x) + ",\"y\":" + decimal(r.tile.y) + "}";
    out += ",\"distance\":" + distance_text(r);
    out += ",\"region_chunks\":" + std::to_string(r.region_chunks) + "}";
  }
  return out + "]}";
}

FindAnswer answer_find(FindGate& gate, const QueryParams& query, int jobs) {
  const FindQuery q = parse_find_query(query);
  if (!gate.try_enter()) {
    std::string error = "{\"error\":\"";
    error += std::to_string(FIND_CONCURRENCY);
    error += " searches are running already; try again in a moment\"}";
    return {503, error};
  }
  // Gives the place back on every way out, also when the search throws. It is built only after
  // try_enter succeeded, so a refused request never calls leave, and it is destroyed only after
  // the JSON is complete.
  struct Leave {
    FindGate& gate;
    ~Leave() { gate.leave(); }
  } leave{gate};
  return {200, find_json(find_regions(q, jobs))};
}
