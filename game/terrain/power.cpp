#include "game/terrain/power.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

// To regenerate the table (only ever needed if it were found wrong: it holds
// the results every stored world was generated with), on x86-64 with glibc
// 2.36 (Debian 12):
//   cmake --build --preset release --target power_table_gen
//   build/release/tools/power_table/power_table_gen game/terrain/power_exceptions.inc
// and run the terrain tests, which compare every covered input with powf.

namespace {

#include "game/terrain/power_exceptions.inc"

// glibc's powf of a negative base and a non-integral exponent on x86-64.
constexpr uint32_t NEGATIVE_BASE_RESULT = 0xFFC00000u;

bool listed(const auto& inputs, uint32_t x) {
  return std::binary_search(std::begin(inputs), std::end(inputs), x);
}

}  // namespace

float power_three_halves(float x) {
  if (x < 0.0f) return std::bit_cast<float>(NEGATIVE_BASE_RESULT);
  // Correctly rounded on every binary32 (checked on all of [0, 2) by
  // power_table_gen --check-all; beyond, a factor of 4 in x scales both
  // binary64 steps exactly by 2 and 8): a square root and a product, which
  // every IEEE platform rounds alike.
  const double base = x;
  const double power = base * std::sqrt(base);
  const float rounded = static_cast<float>(power);
  // glibc departs from it only where the 29 bits the binary32 drops lie near
  // one half: the table is searched for about one input in 250.
  const uint64_t dropped = std::bit_cast<uint64_t>(power) & ((uint64_t{1} << 29) - 1);
  const uint64_t half = uint64_t{1} << 28;
  const uint64_t distance = dropped > half ? dropped - half : half - dropped;
  if (distance >= NEAR_BOUNDARY) [[likely]] return rounded;
  const uint32_t input = std::bit_cast<uint32_t>(x);
  const uint32_t result = std::bit_cast<uint32_t>(rounded);
  if (listed(ONE_UNIT_ABOVE, input)) return std::bit_cast<float>(result + 1);
  if (listed(ONE_UNIT_BELOW, input)) return std::bit_cast<float>(result - 1);
  return rounded;
}
