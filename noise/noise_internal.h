// What the noise's evaluations share (noise.cpp, noise_points.cpp): the
// lattice hash, the skew, and the lanes each processor has. Not part of what
// the module offers; only the module and its tests include it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "noise/noise.h"

#if defined(__x86_64__) && defined(__SSE2__)
#define VESK_NOISE_X86_LANES 1
#endif

namespace noise_internal {

using namespace noise_constants;

// The six gradient magnitudes: sin or cos of the angle rounded to binary32,
// divided by 0.01001634121365712 in binary64, rounded to binary32 again.
// Written as bit patterns because the double rounding is easy to lose when
// they are computed.
inline constexpr float G7 = std::bit_cast<float>(0x4150804Du);   // sin 7.5   13.0313234
inline constexpr float G22 = std::bit_cast<float>(0x4218D2DAu);  // sin 22.5  38.2059097
inline constexpr float G37 = std::bit_cast<float>(0x42731B78u);  // sin 37.5  60.776825
inline constexpr float G52 = std::bit_cast<float>(0x429E696Cu);  // cos 37.5  79.2059021
inline constexpr float G67 = std::bit_cast<float>(0x42B87975u);  // cos 22.5  92.2372208
inline constexpr float G82 = std::bit_cast<float>(0x42C5F72Au);  // cos 7.5   98.9827423

// Gradient vector k of GRADIENTS_2D is base direction k mod 24.
inline constexpr int BASE_DIRECTION_COUNT = 24;

// The base directions as (x, y), angles in degrees.
inline constexpr float BASE_DIRECTIONS[BASE_DIRECTION_COUNT][2] = {
    {G22, G67},   {G67, G22},   {G67, -G22},  {G22, -G67},    //  67.5   22.5  -22.5  -67.5
    {-G22, -G67}, {-G67, -G22}, {-G67, G22},  {-G22, G67},    // -112.5 -157.5 157.5  112.5
    {G7, G82},    {G37, G52},   {G52, G37},   {G82, G7},      //  82.5   52.5   37.5    7.5
    {G82, -G7},   {G52, -G37},  {G37, -G52},  {G7, -G82},     //  -7.5  -37.5  -52.5  -82.5
    {-G7, -G82},  {-G37, -G52}, {-G52, -G37}, {-G82, -G7},    // -97.5 -127.5 -142.5 -172.5
    {-G82, G7},   {-G52, G37},  {-G37, G52},  {-G7, G82},     // 172.5  142.5  127.5   97.5
};

// The even index of the vertex's gradient pair in GRADIENTS_2D.
inline size_t gradient_index(uint64_t seed, uint64_t hx, uint64_t hy) {
  uint64_t h = (seed ^ hx ^ hy) * HASH_MULTIPLIER;
  // Arithmetic shift: for a negative h the sign bits reach bits 6 and 7 of
  // the index.
  h ^= static_cast<uint64_t>(static_cast<int64_t>(h) >> 58);
  return h & 0xFE;
}

struct SkewedPoint {
  double xs;
  double ys;
};

// In binary64: s = (x + y) * skew, then x + s and y + s.
inline SkewedPoint skew(double x, double y) {
  double s = (x + y) * SKEW;
  return SkewedPoint{x + s, y + s};
}

// The lanes this processor can run (the SSE2 ones on every x86-64).
bool lanes_supported(NoiseLanes lanes);

}  // namespace noise_internal
