#include "tools/worldtool/temporaries.h"

#include <atomic>
#include <cstring>

#include "game/platform/platform.h"

namespace {

// The registered temporaries: each slot holds a path of its own (new[]) or
// null. The handler that removes them only reads the slots; a path whose slot
// was cleared after the removal began is never freed, as the handler may
// still be reading it.
constexpr int TEMPORARY_SLOTS = 2048;  // more than the most worker threads
std::atomic<char*> temporaries[TEMPORARY_SLOTS];
std::atomic<unsigned> next_temporary_slot{0};
std::atomic<bool> removing{false};
static_assert(std::atomic<char*>::is_always_lock_free, "read from a signal handler");

}  // namespace

TemporaryName::TemporaryName(const std::string& path) : slot_(-1) {
  char* copy = new char[path.size() + 1];
  std::memcpy(copy, path.c_str(), path.size() + 1);
  unsigned start = next_temporary_slot.fetch_add(1);
  for (unsigned k = 0; k < TEMPORARY_SLOTS; ++k) {
    int slot = static_cast<int>((start + k) % TEMPORARY_SLOTS);
    char* empty = nullptr;
    if (temporaries[slot].compare_exchange_strong(empty, copy)) {
      slot_ = slot;
      return;
    }
  }
  delete[] copy;
}

TemporaryName::~TemporaryName() {
  if (slot_ < 0) return;
  char* path = temporaries[slot_].exchange(nullptr);
  // Both sequentially consistent: if the removal had not begun at the load,
  // its handler will find the slot empty; if it had, it may be reading the
  // path, which is then left to the ending process.
  if (!removing.load()) delete[] path;
}

void remove_temporaries_before_exit() {
  removing.store(true);
  for (std::atomic<char*>& slot : temporaries) {
    if (char* path = slot.load()) platform::remove_file_now(path);
  }
}
