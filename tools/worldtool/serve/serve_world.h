// The saved world beside the seed explorer's map: which chunks of a world
// folder have a file, and which of their tiles differ from what the seed
// generates (collected trees).
//
// A watcher thread lists DIR/chunks twice a second and reads only the files
// whose size, time or inode changed, with the tool's hardened non-blocking
// chunk reads; the folder is never written. Each change makes a new
// snapshot with a higher version, which the page polls for.
#pragma once

#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "game/math/coords.h"

struct WorldChunkMark {
  bool usable = false;  // the file holds a chunk a map can show
  std::bitset<CHUNK_SIZE * CHUNK_SIZE> changed;  // bit i * 32 + j: tiles[i][j] differs
  int changed_tiles = 0;
  // What the file holds where it differs: the bit's index and the tile's
  // template index (tile_templates), in the order of the bits.
  std::vector<std::pair<uint16_t, int8_t>> saved_tiles;
};

struct WorldSnapshot {
  uint64_t version = 0;
  std::unordered_map<Vec2i, WorldChunkMark, Vec2iHash> chunks;
  uint64_t changed_tiles = 0;
};

class WorldWatcher {
 public:
  // Scans once before it returns, then every period_ms on its own thread.
  WorldWatcher(std::string world_dir, int64_t seed, int period_ms);
  ~WorldWatcher();
  WorldWatcher(const WorldWatcher&) = delete;
  WorldWatcher& operator=(const WorldWatcher&) = delete;

  std::shared_ptr<const WorldSnapshot> snapshot() const;
  const std::string& dir() const { return dir_; }

 private:
  struct FileIdentity {
    uint64_t inode, size;
    int64_t mtime_ns, ctime_ns;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  };
  void scan();
  void run(int period_ms);

  const std::string dir_;
  const int64_t seed_;
  std::unordered_map<Vec2i, FileIdentity, Vec2iHash> seen_;
  std::shared_ptr<const WorldSnapshot> current_;
  mutable std::mutex mutex_;
  std::condition_variable stop_wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// The overlay image at zoom z, tile (tx, ty): transparent where nothing is
// marked; chunks with a file outlined (a bad file in red), changed tiles
// filled. TILE_PIXELS * TILE_PIXELS * 4 bytes of RGBA.
void render_world_tile(const WorldSnapshot& world, int zoom, int64_t tx, int64_t ty, uint8_t* rgba);
