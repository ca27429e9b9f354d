// Writing every byte of a buffer to a file descriptor: the one loop behind
// the chunk files, the game's messages and the tools' output.
#pragma once

#include <cstddef>

// Writes all `size` bytes to fd, continuing after a short write or a signal
// (EINTR). Returns 0, or the errno that stopped it (EIO for a write that took
// nothing). Where `give_up` is given, it is asked before every write, and
// once it says yes the loop ends with EINTR: a process that was told to stop
// does not wait for ever on a reader that takes nothing.
int write_all(int fd, const void* bytes, size_t size, bool (*give_up)() = nullptr);
