/*
 * Sends a buffer through platform::write_some, advancing by what each call took: if 60 of 100
 * bytes go, the next round offers the remaining 40.
 */
#include "game/io/write_all.h"

#include <cerrno>
#include <cstdint>

#include "game/platform/platform.h"

int write_all(int fd, const void* bytes, size_t size, bool (*give_up)()) {
  const auto* at = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    if (give_up != nullptr && give_up()) return EINTR;
    long n = platform::write_some(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}
