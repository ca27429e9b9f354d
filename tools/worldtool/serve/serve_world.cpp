/*
 * Tracks which chunk files a world folder holds and where their tiles differ from the generated
 * ones, and paints that over the map. scan() compares each file's identity with the one seen last
 * time, carries over the marks of unchanged files, has mark_of() read the other regular files, and
 * publishes the result as a new snapshot. A snapshot is not altered once published, so
 * render_world_tile() needs no lock while the watcher thread builds the next one. The mutex guards
 * the snapshot pointer and the stop flag.
 */
#include "tools/worldtool/serve/serve_world.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "game/terrain/generation.h"
#include "game/world/chunk_file.h"
#include "tools/worldtool/console.h"
#include "tools/worldtool/map_render.h"
#include "tools/worldtool/serve/serve_request.h"
#include "tools/worldtool/tile_looks.h"

namespace {

constexpr Color FILE_OUTLINE = {255, 220, 0, 255};
constexpr Color FILE_FILL = {255, 220, 0, 110};  // a chunk too small to outline
constexpr Color BAD_FILE = {255, 40, 40, 255};
constexpr Color CHANGED_TILE = {255, 0, 255, 210};
constexpr int64_t OUTLINE_MIN_PIXELS = 8;

// Closes a directory stream on every path out.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

WorldChunkMark mark_of(Vec2i c, int64_t seed, const std::string& dir) {
  WorldChunkMark mark;
  bool from_file = false;
  Chunk saved = chunk_for_map(c, seed, dir, &from_file);
  // The mark goes back with no changed tiles, so the renderer draws the chunk in BAD_FILE and
  // skips its tiles.
  if (!from_file) return mark;  // reported, unusable
  mark.usable = true;
  Chunk generated = generate_chunk(c.x, c.y, seed);
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    for (int j = 0; j < CHUNK_SIZE; ++j) {
      if (!same_tile(saved.tiles[i][j], generated.tiles[i][j])) {
        mark.changed.set(static_cast<size_t>(i * CHUNK_SIZE + j));
        ++mark.changed_tiles;
        // The loops visit the bits in rising order, which gives saved_tiles the order its
        // declaration promises; tile i = 2, j = 5 is entry 2 * 32 + 5 = 69.
        mark.saved_tiles.emplace_back(static_cast<uint16_t>(i * CHUNK_SIZE + j),
                                      static_cast<int8_t>(template_index(saved.tiles[i][j])));
      }
    }
  }
  return mark;
}

struct Picture {
  uint8_t* rgba;
  // Overwrites the pixels, alpha included, instead of blending, so the last fill wins: changed
  // tiles cover the outline. A rectangle wholly outside the image leaves the loops empty.
  void fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1, Color c) {  // half-open, clipped
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, TILE_PIXELS);
    y1 = std::min<int64_t>(y1, TILE_PIXELS);
    for (int64_t y = y0; y < y1; ++y) {
      for (int64_t x = x0; x < x1; ++x) {
        uint8_t* p = rgba + (y * TILE_PIXELS + x) * 4;
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = c.a;
      }
    }
  }
};

}  // namespace

WorldWatcher::WorldWatcher(std::string world_dir, int64_t seed, int period_ms)
    : dir_(std::move(world_dir)), seed_(seed), current_(std::make_shared<WorldSnapshot>()) {
  // Runs before the thread exists, so seen_ needs no lock. It relies on current_ already holding
  // an empty snapshot, version 0, to compare with.
  scan();
  thread_ = std::thread([this, period_ms] { run(period_ms); });
}

WorldWatcher::~WorldWatcher() {
  {
    // Setting the flag under the mutex keeps run() from testing it, missing the notification and
    // then sleeping a whole period. The join below still waits for a scan in progress.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_wake_.notify_all();
  thread_.join();
}

std::shared_ptr<const WorldSnapshot> WorldWatcher::snapshot() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void WorldWatcher::run(int period_ms) {
  std::unique_lock lock(mutex_);
  while (!stop_wake_.wait_for(lock, std::chrono::milliseconds(period_ms), [&] { return stopping_; })) {
    // scan() takes the same mutex, which is not recursive, so holding it here would deadlock. The
    // next period starts only when the scan is over.
    lock.unlock();
    scan();
    lock.lock();
  }
}

// Only this thread (and the constructor before it) touches seen_.
void WorldWatcher::scan() {
  const std::string chunks = chunks_dir_path(dir_);
  // A folder that cannot be opened counts as an empty one: every chunk shown before disappears
  // from the next snapshot.
  std::unique_ptr<DIR, DirCloser> folder(opendir(chunks.c_str()));
  std::unordered_map<Vec2i, FileIdentity, Vec2iHash> now;
  if (folder) {
    const int fd = dirfd(folder.get());
    while (dirent* entry = readdir(folder.get())) {
      Vec2i c;
      if (!parse_chunk_file_name(entry->d_name, c)) continue;
      // Beyond the map's grid range; its tiles could not be drawn.
      constexpr int64_t CHUNK_LIMIT = GRID_LIMIT / CHUNK_SIZE;
      if (c.x < -CHUNK_LIMIT || c.x >= CHUNK_LIMIT || c.y < -CHUNK_LIMIT || c.y >= CHUNK_LIMIT) continue;
      struct stat st;
      // Follows symbolic links, so the identity is that of the target. A file deleted since
      // readdir() fails here and counts as absent.
      if (fstatat(fd, entry->d_name, &st, 0) != 0) continue;
      now[c] = FileIdentity{static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
                            st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                            st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
      if (!S_ISREG(st.st_mode)) now[c].size = UINT64_MAX;  // never read
    }
  }
  std::shared_ptr<const WorldSnapshot> old = snapshot();
  // The loop below sees only files that exist now, so a removal shows only in the count. If one
  // file goes and another comes, the counts match, but the new file sets the flag itself.
  bool changed = now.size() != seen_.size();
  auto next = std::make_shared<WorldSnapshot>();
  for (const auto& [c, identity] : now) {
    auto was = seen_.find(c);
    auto kept = old->chunks.find(c);
    if (was != seen_.end() && was->second == identity && kept != old->chunks.end()) {
      next->chunks.emplace(c, kept->second);
      continue;
    }
    changed = true;
    WorldChunkMark mark;
    if (identity.size == UINT64_MAX) {
      report_line("chunk file " + chunk_file_path(dir_, c.x, c.y) +
                  " is not a regular file; not shown");
    } else {
      mark = mark_of(c, seed_, dir_);
    }
    next->chunks.emplace(c, mark);
  }
  seen_ = std::move(now);
  if (!changed) return;
  for (const auto& [c, mark] : next->chunks) next->changed_tiles += static_cast<uint64_t>(mark.changed_tiles);
  next->version = old->version + 1;
  // Held only to swap the pointer. The local old still owns the previous snapshot, so nothing is
  // freed under the lock.
  std::lock_guard lock(mutex_);
  current_ = std::move(next);
}

void render_world_tile(const WorldSnapshot& world, int zoom, int64_t tx, int64_t ty, uint8_t* rgba) {
  std::memset(rgba, 0, static_cast<size_t>(TILE_PIXELS) * TILE_PIXELS * 4);
  const Vec2i origin = tile_origin(zoom, tx, ty);
  const int64_t span = tile_span(zoom);
  // The pixel that holds grid coordinate g along an axis starting at o.
  auto pixel = [zoom](int64_t g, int64_t o) { return zoom >= 0 ? (g - o) << zoom : (g - o) >> -zoom; };
  Picture picture{rgba};
  auto draw = [&](Vec2i c, const WorldChunkMark& mark) {
    const int64_t gx = c.x * CHUNK_SIZE, gy = c.y * CHUNK_SIZE;
    const int64_t x0 = pixel(gx, origin.x), y0 = pixel(gy, origin.y);
    const int64_t x1 = pixel(gx + CHUNK_SIZE, origin.x), y1 = pixel(gy + CHUNK_SIZE, origin.y);
    const Color edge = mark.usable ? FILE_OUTLINE : BAD_FILE;
    // With 32 tiles to a chunk, zoom 1 makes it 64 pixels wide with a 2 pixel outline, zoom -2
    // makes it 8 with a 1 pixel outline, and zoom -3 makes it 4, which is filled instead.
    if (x1 - x0 >= OUTLINE_MIN_PIXELS) {
      const int64_t w = x1 - x0 >= 64 ? 2 : 1;
      picture.fill(x0, y0, x1, y0 + w, edge);
      picture.fill(x0, y1 - w, x1, y1, edge);
      picture.fill(x0, y0, x0 + w, y1, edge);
      picture.fill(x1 - w, y0, x1, y1, edge);
    } else {
      picture.fill(x0, y0, std::max(x1, x0 + 1), std::max(y1, y0 + 1),
                   mark.usable ? FILE_FILL : BAD_FILE);
    }
    if (mark.changed_tiles == 0) return;
    for (int i = 0; i < CHUNK_SIZE; ++i) {
      for (int j = 0; j < CHUNK_SIZE; ++j) {
        if (!mark.changed.test(static_cast<size_t>(i * CHUNK_SIZE + j))) continue;
        int64_t px = pixel(gx + i, origin.x), py = pixel(gy + j, origin.y);
        // Below zoom 0 several tiles share a pixel and the width can come out as 0; the minimum of
        // one pixel keeps a single changed tile visible.
        picture.fill(px, py, std::max(pixel(gx + i + 1, origin.x), px + 1),
                     std::max(pixel(gy + j + 1, origin.y), py + 1), CHANGED_TILE);
      }
    }
  };
  // Chunks of the tile's area: looked up one by one where there are fewer of
  // them than marked chunks, else the marked chunks filtered.
  const int64_t c0x = grid_to_chunk(origin.x), c0y = grid_to_chunk(origin.y);
  const int64_t side = std::max<int64_t>(1, span / CHUNK_SIZE);
  // A span of 256 grid tiles gives side 8, so 64 lookups: made if 100 chunks are marked, while
  // with 50 marked the loop over those is shorter.
  if (static_cast<uint64_t>(side * side) <= world.chunks.size()) {
    for (int64_t j = 0; j < side; ++j) {
      for (int64_t i = 0; i < side; ++i) {
        auto it = world.chunks.find(Vec2i{c0x + i, c0y + j});
        if (it != world.chunks.end()) draw(it->first, it->second);
      }
    }
  } else {
    for (const auto& [c, mark] : world.chunks) {
      if (c.x >= c0x && c.x < c0x + side && c.y >= c0y && c.y < c0y + side) draw(c, mark);
    }
  }
}
