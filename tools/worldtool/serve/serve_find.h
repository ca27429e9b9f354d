// The explorer's /api/find: the query of the biome search and its answer.
//
//   /api/find?seed=S&x=X&y=Y&biome=B[&min_chunks=N][&limit=K][&radius=R]
//
// answers {"results":[{"chunk":{"x":"3","y":"-1"},"tile":{"x":"96","y":"-9"},
// "distance":46.5,"region_chunks":12},...]}, nearest first; 64-bit values
// are decimal strings, as in /api/tile.
#pragma once

#include <semaphore>
#include <string>
#include <vector>

#include "tools/worldtool/find/find.h"
#include "tools/worldtool/serve/serve_request.h"

// The query, every parameter checked; a fault is a BadRequest naming it.
FindQuery parse_find_query(const QueryParams& query);

// The answer's JSON object.
std::string find_json(const std::vector<FoundRegion>& regions);

// Searches running at once. The largest takes up to about 330 MiB and, for
// about a second, as many cores as the render pool has; a request beyond
// these is answered 503 at once rather than holding a connection thread.
constexpr int FIND_CONCURRENCY = 2;

// The places for running searches: one per server.
class FindGate {
 public:
  bool try_enter() { return free_.try_acquire(); }
  void leave() { free_.release(); }

 private:
  std::counting_semaphore<FIND_CONCURRENCY> free_{FIND_CONCURRENCY};
};

// The answer to /api/find: 200 and the JSON object, or 503 and a one-line
// JSON error while the gate is full. The search runs on the calling thread
// with `jobs` threads in all. A bad query throws BadRequest, full gate or not.
struct FindAnswer {
  int status;
  std::string json;
};
FindAnswer answer_find(FindGate& gate, const QueryParams& query, int jobs);
