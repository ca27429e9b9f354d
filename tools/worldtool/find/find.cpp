#include "tools/worldtool/find/find.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <system_error>
#include <thread>
#include <tuple>

#include "game/terrain/biome.h"
#include "game/terrain/generation.h"

namespace {

// A run of the biome along one row of the window: window columns first to
// last, both included. The window is at most 8 193 chunks a side; a window of
// scattered chunks has tens of millions of runs, so every byte counts.
struct Run {
  uint16_t first;
  uint16_t last;
};

// The square of chunks searched: column k of row r is chunk (x0 + k, y0 + r).
struct Window {
  int64_t x0;
  int64_t y0;
  uint32_t side;
};

Window window_of(const FindQuery& q) {
  const int64_t side = 2 * q.radius + 1;
  return Window{(q.x >> 5) - q.radius, (q.y >> 5) - q.radius, static_cast<uint32_t>(side)};
}

// The distance from v to the nearest of the chunk's tiles along one axis.
uint64_t axis_distance(int64_t v, int64_t chunk) {
  const int64_t lo = chunk * CHUNK_SIZE;
  const int64_t hi = lo + CHUNK_SIZE - 1;
  return static_cast<uint64_t>(v < lo ? lo - v : v > hi ? v - hi : 0);
}

// The rows' runs, computed on several threads, a row at a time.
std::vector<std::vector<Run>> biome_runs(const FindQuery& q, const Window& w, int jobs) {
  std::vector<std::vector<Run>> runs(w.side);
  std::atomic<uint32_t> next_row{0};
  auto work = [&] {
    std::vector<uint8_t> ids(w.side);
    for (uint32_t r; (r = next_row.fetch_add(1, std::memory_order_relaxed)) < w.side;) {
      get_chunk_biome_ids(w.x0, w.y0 + r, q.seed, ids);
      std::vector<Run>& row = runs[r];
      for (uint32_t k = 0; k < w.side; ++k) {
        if (ids[k] != q.biome_id) continue;
        const auto column = static_cast<uint16_t>(k);
        if (!row.empty() && row.back().last + 1 == column) {
          row.back().last = column;
        } else {
          row.push_back(Run{column, column});
        }
      }
    }
  };
  std::vector<std::thread> helpers;
  for (int j = 1; j < jobs; ++j) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // a process limit: the threads there are do the work
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  return runs;
}

uint32_t find_root(std::vector<uint32_t>& parent, uint32_t a) {
  while (parent[a] != a) {
    parent[a] = parent[parent[a]];
    a = parent[a];
  }
  return a;
}

void join(std::vector<uint32_t>& parent, uint32_t a, uint32_t b) {
  a = find_root(parent, a);
  b = find_root(parent, b);
  if (a != b) parent[std::max(a, b)] = std::min(a, b);
}

// A region's nearest chunk (by window row and column) and its size. Orders
// chunks by distance, then chunk y, then chunk x.
struct Nearest {
  uint64_t distance_squared = UINT64_MAX;
  uint32_t chunks = 0;  // at most 8193^2
  uint16_t row = 0;
  uint16_t column = 0;

  bool before(const Nearest& o) const {
    return std::tie(distance_squared, row, column) < std::tie(o.distance_squared, o.row, o.column);
  }
};
static_assert(sizeof(Nearest) == 16);

}  // namespace

std::optional<int32_t> biome_id_by_name(std::string_view name) {
  for (const Biome& b : biome_list) {
    if (std::ranges::equal(name, b.name, [](char a, char c) {
          return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (c >= 'A' && c <= 'Z' ? c + 32 : c);
        })) {
      return b.id;
    }
  }
  return std::nullopt;
}

std::string find_query_fault(const FindQuery& q) {
  const std::string grid = "out of range: -2147483648 to 2147483647";
  if (q.x < -FIND_GRID_LIMIT || q.x >= FIND_GRID_LIMIT) return "x " + std::to_string(q.x) + " is " + grid;
  if (q.y < -FIND_GRID_LIMIT || q.y >= FIND_GRID_LIMIT) return "y " + std::to_string(q.y) + " is " + grid;
  if (q.biome_id < 0 || q.biome_id >= static_cast<int32_t>(biome_list.size())) {
    return "biome id " + std::to_string(q.biome_id) + " is unknown";
  }
  if (q.radius < 0 || q.radius > FIND_MAX_RADIUS) {
    return "radius " + std::to_string(q.radius) + " is out of range: 0 to " +
           std::to_string(FIND_MAX_RADIUS);
  }
  if (q.min_chunks < 1 || q.min_chunks > FIND_MAX_MIN_CHUNKS) {
    return "minimum size " + std::to_string(q.min_chunks) + " is out of range: 1 to " +
           std::to_string(FIND_MAX_MIN_CHUNKS);
  }
  if (q.limit < 1 || q.limit > FIND_MAX_LIMIT) {
    return "limit " + std::to_string(q.limit) + " is out of range: 1 to " +
           std::to_string(FIND_MAX_LIMIT);
  }
  return {};
}

std::vector<FoundRegion> find_regions(const FindQuery& q, int jobs) {
  const Window w = window_of(q);
  const std::vector<std::vector<Run>> runs = biome_runs(q, w, std::max(jobs, 1));

  // Every run numbered, row by row; a run joins the runs of the row above
  // that share a column with it.
  std::vector<uint32_t> first_of_row(w.side + 1, 0);
  for (uint32_t r = 0; r < w.side; ++r) {
    first_of_row[r + 1] = first_of_row[r] + static_cast<uint32_t>(runs[r].size());
  }
  std::vector<uint32_t> parent(first_of_row[w.side]);
  std::iota(parent.begin(), parent.end(), 0u);
  for (uint32_t r = 1; r < w.side; ++r) {
    const std::vector<Run>& above = runs[r - 1];
    const std::vector<Run>& row = runs[r];
    size_t a = 0, b = 0;
    while (a < above.size() && b < row.size()) {
      if (above[a].first <= row[b].last && row[b].first <= above[a].last) {
        join(parent, first_of_row[r - 1] + static_cast<uint32_t>(a),
             first_of_row[r] + static_cast<uint32_t>(b));
      }
      if (above[a].last < row[b].last) {
        ++a;
      } else {
        ++b;
      }
    }
  }

  // Each region's size and nearest chunk, kept at its root. Along a run the
  // distance falls towards the tile's chunk column and rises after it, so
  // the run's nearest chunk is the one closest to that column.
  const int64_t tile_column = (q.x >> 5) - w.x0;
  std::vector<Nearest> nearest(parent.size());
  for (uint32_t r = 0; r < w.side; ++r) {
    const uint64_t dy = axis_distance(q.y, w.y0 + r);
    for (size_t k = 0; k < runs[r].size(); ++k) {
      const Run& run = runs[r][k];
      const auto column = static_cast<uint16_t>(std::clamp<int64_t>(tile_column, run.first, run.last));
      const uint64_t dx = axis_distance(q.x, w.x0 + column);
      const Nearest here{dx * dx + dy * dy, 0, static_cast<uint16_t>(r), column};
      Nearest& region = nearest[find_root(parent, first_of_row[r] + static_cast<uint32_t>(k))];
      if (here.before(region)) {
        const uint32_t chunks = region.chunks;
        region = here;
        region.chunks = chunks;
      }
      region.chunks += static_cast<uint32_t>(run.last - run.first + 1);
    }
  }

  std::vector<Nearest> regions;
  for (uint32_t k = 0; k < parent.size(); ++k) {
    if (parent[k] == k && nearest[k].chunks >= static_cast<uint64_t>(q.min_chunks)) {
      regions.push_back(nearest[k]);
    }
  }
  const size_t kept = std::min(regions.size(), static_cast<size_t>(q.limit));
  std::partial_sort(regions.begin(), regions.begin() + static_cast<std::ptrdiff_t>(kept),
                    regions.end(), [](const Nearest& a, const Nearest& b) { return a.before(b); });
  std::vector<FoundRegion> found;
  for (size_t k = 0; k < kept; ++k) {
    const Nearest& n = regions[k];
    const int64_t cx = w.x0 + n.column, cy = w.y0 + n.row;
    const int64_t lo_x = cx * CHUNK_SIZE, lo_y = cy * CHUNK_SIZE;
    found.push_back(FoundRegion{Vec2i{cx, cy},
                                Vec2i{std::clamp(q.x, lo_x, lo_x + CHUNK_SIZE - 1),
                                      std::clamp(q.y, lo_y, lo_y + CHUNK_SIZE - 1)},
                                n.distance_squared, n.chunks});
  }
  return found;
}

std::string distance_text(const FoundRegion& region) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", std::sqrt(static_cast<double>(region.distance_squared)));
  return text;
}
