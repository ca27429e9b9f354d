// The temporary files that an interrupted process must not leave behind: the
// interrupt deadline (interrupts.h) removes every one registered when it ends
// the process without waiting for the work in hand.
#pragma once

#include <string>

// A temporary file registered for the object's lifetime, from any thread.
class TemporaryName {
 public:
  explicit TemporaryName(const std::string& path);
  ~TemporaryName();
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

 private:
  int slot_;  // -1 if every slot was taken
};

// Removes every registered file. Async-signal-safe, for the deadline's
// handler; the process must end right after it.
void remove_temporaries_before_exit();
