// The reference the power table's generator and the terrain's power tests
// check against: x^1.5 rounded to the nearest binary32, decided exactly (the
// squares of the rounding boundaries compared with x^3 in integers, so it
// relies on no power, square root or wider format), and the inputs the table
// covers.
//
// Header only: the generator and the tests each include it.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace three_halves_reference {

// m * 2^e with m a whole number below 2^53; v finite and positive.
struct Scaled {
  uint64_t m;
  int e;
};

inline Scaled scaled(double v) {
  int e = 0;
  double f = std::frexp(v, &e);  // v = f * 2^e, f in [0.5, 1)
  return Scaled{static_cast<uint64_t>(std::ldexp(f, 53)), e - 53};
}

using u128 = unsigned __int128;

inline int bit_width(u128 v) {
  const auto high = static_cast<uint64_t>(v >> 64);
  return high != 0 ? 64 + std::bit_width(high) : std::bit_width(static_cast<uint64_t>(v));
}

// The sign of a^2 - x^3, exactly, for a and x finite and positive.
inline int compare_square_with_cube(double a, float x) {
  const Scaled sa = scaled(a);
  const Scaled sx = scaled(x);  // below 2^24, as x is binary32
  const u128 square = u128{sa.m} * sa.m;                  // below 2^106
  const u128 cube = u128{sx.m >> 29} * (sx.m >> 29) * (sx.m >> 29);  // below 2^72
  const int shift = 2 * sa.e - 3 * (sx.e + 29);  // a^2 / x^3 = square / cube * 2^shift
  const int square_bits = bit_width(square);
  const int cube_bits = bit_width(cube);
  if (square_bits + shift != cube_bits) return square_bits + shift > cube_bits ? 1 : -1;
  // Same length: align and compare (neither side then exceeds 106 bits).
  const u128 left = shift >= 0 ? square << shift : square;
  const u128 right = shift >= 0 ? cube : cube << -shift;
  return left == right ? 0 : (left > right ? 1 : -1);
}

// Whether r is x^1.5 rounded to nearest, ties to even, for x in [0, 2^85)
// (where x^1.5 is below the largest binary32).
inline bool is_rounded_three_halves(float x, float r) {
  if (x == 0.0f) return std::bit_cast<uint32_t>(r) == 0u;
  if (!(r >= 0.0f) || std::isinf(r)) return false;
  const bool even = (std::bit_cast<uint32_t>(r) & 1u) == 0;
  // The boundary below r (none below zero) and above it: midpoints with the
  // neighbouring binary32 values, exact in binary64.
  if (r > 0.0f) {
    const double below = (static_cast<double>(std::nextafter(r, 0.0f)) + r) / 2;
    const int c = compare_square_with_cube(below, x);
    if (c > 0 || (c == 0 && !even)) return false;
  }
  const double above = (static_cast<double>(std::nextafter(r, INFINITY)) + r) / 2;
  const int c = compare_square_with_cube(above, x);
  return c > 0 || (c == 0 && even);
}

// x^1.5 rounded to nearest, for x in [0, 2^85): a binary64 estimate, then its
// neighbours until one passes the exact test.
inline float rounded_three_halves(float x) {
  const double estimate = static_cast<double>(x) * std::sqrt(static_cast<double>(x));
  float r = static_cast<float>(estimate);
  if (is_rounded_three_halves(x, r)) return r;
  for (float candidate : {std::nextafter(r, 0.0f), std::nextafter(r, INFINITY)}) {
    if (is_rounded_three_halves(x, candidate)) return candidate;
  }
  return NAN;  // unreachable: the estimate is within one ulp
}

// The inputs the table covers, 2^25 of them: every multiple of 2^-25 in
// [0, 0.5), then every binary32 in [0.5, 2), in increasing order.
inline constexpr uint32_t COVERED_INPUTS = uint32_t{1} << 25;
inline float covered_input(uint32_t k) {
  constexpr uint32_t BELOW_HALF = uint32_t{1} << 24;
  if (k < BELOW_HALF) return std::ldexp(static_cast<float>(k), -25);
  return std::bit_cast<float>(std::bit_cast<uint32_t>(0.5f) + (k - BELOW_HALF));
}

}  // namespace three_halves_reference
