/*
 * Renders each missing image on a pool of threads and hands the result to everyone who asked for
 * it meanwhile. A fetch that finds nothing kept files its callback in pending_ and, if the key is
 * new there, queues a job; work takes the job, renders it, keeps the image and calls the
 * callbacks. One mutex guards the images, queue, waiters and counters. Renders and callbacks run
 * with it released, so a callback may itself call find or fetch.
 */
#include "tools/worldtool/serve/serve_cache.h"

#include <exception>
#include <future>

TileCache::TileCache(size_t byte_budget, int render_threads, size_t queue_limit)
    : budget_(byte_budget), queue_limit_(queue_limit) {
  for (int k = 0; k < render_threads; ++k) threads_.emplace_back([this] { work(); });
}

TileCache::~TileCache() { stop(); }

// Must not run on a render thread, which would then join itself. A later call finds no jobs and no
// threads, so the destructor can follow an explicit stop.
void TileCache::stop() {
  std::vector<Done> waiting;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Jobs never started end their waiters with an empty answer.
    for (auto& job : queue_) {
      // Never end(): fetch adds the job and its waiters under one lock, and the waiters stay until
      // the job has left the queue.
      auto it = pending_.find(job->key);
      for (Done& d : it->second) waiting.push_back(std::move(d));
      pending_.erase(it);
    }
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  for (Done& d : waiting) d(nullptr);
}

// The image, its key twice (list and index) and the nodes around them.
size_t TileCache::cost(const std::string& key, const Bytes& bytes) {
  constexpr size_t BOOKKEEPING = 160;
  return bytes->capacity() + 2 * key.capacity() + BOOKKEEPING;
}

TileCache::Bytes TileCache::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // Splicing relinks the node without moving the entry, so the iterator in index_ stays valid.
  lru_.splice(lru_.begin(), lru_, it->second);
  ++hits_;
  return it->second->bytes;
}

void TileCache::fetch(const std::string& key, Render render, Done done) {
  Bytes kept;
  {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      ++hits_;
      kept = it->second->bytes;
    } else if (auto waiting = pending_.find(key); waiting != pending_.end()) {
      // A key stays in pending_ from queueing until its render ends, so this joins queued and
      // running renders alike, even when the queue is full.
      waiting->second.push_back(std::move(done));
      ++joined_;
      return;
    } else if (queue_.size() >= queue_limit_ || stopping_) {
      ++refused_;
    } else {
      pending_[key].push_back(std::move(done));
      queue_.push_back(std::make_unique<Job>(Job{key, std::move(render)}));
      wake_.notify_one();
      return;
    }
  }
  done(kept);
}

TileCache::Bytes TileCache::get(const std::string& key, Render render) {
  std::promise<Bytes> answer;
  fetch(key, std::move(render), [&answer](Bytes b) { answer.set_value(std::move(b)); });
  return answer.get_future().get();
}

// The key is not in index_ yet: fetch queues only keys neither kept nor pending, and work removes
// the waiters and keeps the image under one lock.
void TileCache::keep(const std::string& key, const Bytes& bytes) {
  const size_t c = cost(key, bytes);
  if (c > budget_) return;
  lru_.push_front(Entry{key, bytes});
  index_.emplace(key, lru_.begin());
  bytes_ += c;
  // With a budget of 1000 and 900 held, an entry of 300 makes 1200; dropping a last one of 250
  // leaves 950. The new entry survives, as it fits the budget alone.
  while (bytes_ > budget_) {
    const Entry& last = lru_.back();
    bytes_ -= cost(last.key, last.bytes);
    index_.erase(last.key);
    lru_.pop_back();
  }
}

void TileCache::work() {
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    Bytes bytes;
    try {
      bytes = std::make_shared<const std::vector<uint8_t>>(job->render());
    } catch (const std::exception&) {
      bytes = nullptr;  // answered as busy; nothing is kept
    }
    std::vector<Done> waiting;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(job->key);
      waiting = std::move(it->second);
      pending_.erase(it);
      // An empty image still reaches its waiters but is not kept, so the next request renders
      // again.
      if (bytes && !bytes->empty()) {
        ++renders_;
        keep(job->key, bytes);
      }
    }
    for (Done& d : waiting) d(bytes);
  }
}

TileCache::Stats TileCache::stats() const {
  std::lock_guard lock(mutex_);
  return Stats{bytes_, index_.size(), hits_, renders_, refused_, joined_, queue_.size()};
}
