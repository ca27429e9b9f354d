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

// Correctly rounded on every binary32 (checked on all of [0, 2) by
// power_table_gen --check-all; beyond, a factor of 4 in x scales both
// binary64 steps exactly by 2 and 8): a square root and a product, which
// every IEEE platform rounds alike. NaN for a negative base.
inline double binary64_power(float x) {
  const double base = x;
  return base * std::sqrt(base);
}

// glibc departs from the rounded result only where the 29 bits the binary32
// drops lie within NEAR_BOUNDARY of one half; this holds for a slightly wider
// window, all in the low 32 bits: about one input in 250.
static_assert(std::has_single_bit(NEAR_BOUNDARY) && NEAR_BOUNDARY <= (uint64_t{1} << 27));
constexpr int WINDOW_SHIFT = std::countr_zero(NEAR_BOUNDARY);
constexpr uint32_t WINDOW_MASK = (uint32_t{1} << (29 - WINDOW_SHIFT)) - 1;
constexpr uint32_t HALF_IN_WINDOW = uint32_t{1} << (28 - WINDOW_SHIFT);

// True where the dropped bits, counted in NEAR_BOUNDARY units, are just below
// or at one half: within NEAR_BOUNDARY of it on either side.
inline bool near_boundary(double power) {
  const auto low = static_cast<uint32_t>(std::bit_cast<uint64_t>(power));
  return ((((low >> WINDOW_SHIFT) & WINDOW_MASK) + 1) >> 1) == HALF_IN_WINDOW >> 1;
}

// The result where the binary64 power is NaN or near a boundary: glibc's NaN,
// or the table's departure.
[[gnu::noinline]] float checked_power(float x, float rounded) {
  if (x < 0.0f) return std::bit_cast<float>(NEGATIVE_BASE_RESULT);
  const uint32_t input = std::bit_cast<uint32_t>(x);
  const uint32_t result = std::bit_cast<uint32_t>(rounded);
  if (listed(ONE_UNIT_ABOVE, input)) return std::bit_cast<float>(result + 1);
  if (listed(ONE_UNIT_BELOW, input)) return std::bit_cast<float>(result - 1);
  return rounded;
}

}  // namespace

float power_three_halves(float x) {
  const double power = binary64_power(x);
  const float rounded = static_cast<float>(power);
  if (near_boundary(power) || x < 0.0f) [[unlikely]] return checked_power(x, rounded);
  return rounded;
}

void power_three_halves_many(std::span<const float> x, std::span<float> out) {
  const size_t n = std::min(x.size(), out.size());
  // Blocks of rounded powers without a branch, which the compiler evaluates
  // in lanes, then the few to check.
  constexpr size_t BLOCK = 256;
  bool check[BLOCK];
  for (size_t start = 0; start < n; start += BLOCK) {
    const size_t m = std::min(BLOCK, n - start);
    const float* base = x.data() + start;
    float* power = out.data() + start;
    for (size_t k = 0; k < m; ++k) {
      const double p = binary64_power(base[k]);
      power[k] = static_cast<float>(p);
      check[k] = near_boundary(p) | (base[k] < 0.0f);
    }
    for (size_t k = 0; k < m; ++k) {
      if (check[k]) [[unlikely]] power[k] = checked_power(base[k], power[k]);
    }
  }
}
