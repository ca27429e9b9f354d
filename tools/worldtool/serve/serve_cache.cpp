#include "tools/worldtool/serve/serve_cache.h"

#include <exception>

TileCache::TileCache(size_t byte_budget, int render_threads, size_t queue_limit)
    : budget_(byte_budget), queue_limit_(queue_limit) {
  for (int k = 0; k < render_threads; ++k) threads_.emplace_back([this] { work(); });
}

TileCache::~TileCache() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  // Jobs never started end their waiters with an empty answer.
  for (auto& job : queue_) job->done.set_value(nullptr);
}

// The image, its key twice (list and index) and the nodes around them.
size_t TileCache::cost(const std::string& key, const Bytes& bytes) {
  constexpr size_t BOOKKEEPING = 160;
  return bytes->capacity() + 2 * key.capacity() + BOOKKEEPING;
}

TileCache::Bytes TileCache::get(const std::string& key, Render render) {
  std::shared_future<Bytes> waiting;
  {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      ++hits_;
      return it->second->bytes;
    }
    if (auto it = pending_.find(key); it != pending_.end()) {
      waiting = it->second;
      ++joined_;
    } else {
      if (queue_.size() >= queue_limit_ || stopping_) {
        ++refused_;
        return nullptr;
      }
      auto job = std::make_unique<Job>(Job{key, std::move(render), {}});
      waiting = job->done.get_future().share();
      pending_.emplace(key, waiting);
      queue_.push_back(std::move(job));
    }
  }
  wake_.notify_one();
  return waiting.get();
}

void TileCache::keep(const std::string& key, const Bytes& bytes) {
  const size_t c = cost(key, bytes);
  if (c > budget_) return;
  lru_.push_front(Entry{key, bytes});
  index_.emplace(key, lru_.begin());
  bytes_ += c;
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
    {
      std::lock_guard lock(mutex_);
      pending_.erase(job->key);
      if (bytes && !bytes->empty()) {
        ++renders_;
        keep(job->key, bytes);
      }
    }
    job->done.set_value(bytes);
  }
}

TileCache::Stats TileCache::stats() const {
  std::lock_guard lock(mutex_);
  return Stats{bytes_, index_.size(), hits_, renders_, refused_, joined_, queue_.size()};
}
