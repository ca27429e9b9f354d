// Rendered tiles for the seed explorer: a cache that keeps the most recently
// used images up to a byte budget, in front of a fixed pool of render threads.
//
// The pool bounds the renders that run at once (one per thread) and the
// renders that may wait (the queue limit; beyond it a request is refused as
// busy rather than piling up). Requests for a tile that is being rendered
// wait for that one render instead of starting another. A waiter is a
// callback, so a connection waiting for a render holds no thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class TileCache {
 public:
  using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
  using Render = std::function<std::vector<uint8_t>()>;
  using Done = std::function<void(Bytes)>;

  TileCache(size_t byte_budget, int render_threads, size_t queue_limit);
  ~TileCache();
  TileCache(const TileCache&) = delete;
  TileCache& operator=(const TileCache&) = delete;

  // The bytes kept under key (counted as a hit), or null.
  Bytes find(const std::string& key);
  // Calls done with the bytes under key, rendering them on the pool if they
  // are not kept: at once for a kept tile, a full queue or a stopped cache
  // (then with null), otherwise on a render thread when they are ready.
  void fetch(const std::string& key, Render render, Done done);
  // fetch, waiting for the answer.
  Bytes get(const std::string& key, Render render);
  // Ends the render threads: queued renders end with null, and so does every
  // fetch after this. Waits for the renders under way.
  void stop();

  struct Stats {
    size_t bytes;    // kept, keys and bookkeeping included
    size_t entries;
    uint64_t hits;
    uint64_t renders;
    uint64_t refused;
    uint64_t joined;  // requests that waited for a render already under way
    size_t queued;    // renders waiting for a thread
  };
  Stats stats() const;

 private:
  struct Entry {
    std::string key;
    Bytes bytes;
  };
  struct Job {
    std::string key;
    Render render;
  };

  void work();
  void keep(const std::string& key, const Bytes& bytes);  // caller holds mutex_
  static size_t cost(const std::string& key, const Bytes& bytes);

  const size_t budget_;
  const size_t queue_limit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  std::unordered_map<std::string, std::vector<Done>> pending_;  // waiters by key
  std::deque<std::unique_ptr<Job>> queue_;
  size_t bytes_ = 0;
  uint64_t hits_ = 0;
  uint64_t renders_ = 0;
  uint64_t refused_ = 0;
  uint64_t joined_ = 0;
  std::vector<std::thread> threads_;
};
