// Gradient noise: smooth two-dimensional noise with a 64-bit seed, three
// lattice vertices per sample on a skewed triangular grid, scaled to -1..1.
//
// Every chunk not yet on disk is generated from this noise right next to
// chunks generated in earlier runs, so each result is fixed to the last bit:
// coordinates and the skew are binary64, everything after the fractional part
// is binary32 with each product and sum rounded on its own (the project builds
// with -ffp-contract=off, and no lane path uses a fused multiply-add), and
// integer hashing wraps modulo 2^64.
//
// The evaluations, each bit for bit the same as the plain one (the tests
// compare them on edge cases and hundreds of thousands of points):
//   plain               step by step with branches: the definition
//                       (noise_detail::plain_noise_2d_unskewed_base); it also
//                       takes what the others hand on: coordinates beyond
//                       their range, and zero results whose sign they do not
//                       keep.
//   branch-free scalar  noise_2d where there is no SSE2 (AArch64, say), and
//                       noise_2d_seeds everywhere
//                       (noise_detail::branch_free_noise_2d_unskewed_base).
//   SSE per sample      noise_2d on x86-64: one sample's vertices in four
//                       lanes.
//   SSE points          noise_2d_points on x86-64 without AVX2: four points
//                       in lanes (NoiseLanes::SSE2).
//   AVX2 points         noise_2d_points where the processor has AVX2: eight
//                       points in lanes, the lattice hash in lanes too,
//                       blocks of groups of eight taken stage by stage with
//                       two groups side by side (NoiseLanes::AVX2);
//                       noise_2d_points_seeds locates each block once for
//                       all its seeds. Skewed coordinates must floor within
//                       32 bits; beyond, a group is done the plain way.
// noise_2d_points elsewhere loops over noise_2d (NoiseLanes::PLAIN). Which
// points lanes run is picked once, at the first call, from what the
// processor has.
//
// Depends on nothing but the C++ standard library (and the SSE and AVX2
// intrinsics on x86-64). Pure functions, no allocation; the only state is the
// lanes chosen.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>

namespace noise_constants {
inline constexpr uint64_t PRIME_X = 0x5205402B9270C86Full;
inline constexpr uint64_t PRIME_Y = 0x598CD327003817B5ull;
inline constexpr uint64_t HASH_MULTIPLIER = 0x53A3F72DEEC546F5ull;

// The nearest binary64 to the decimal 0.366025403784439 (0x3FD76CF5D0B0995B),
// a few units in the last place away from (sqrt(3) - 1) / 2: the decimal is
// what every stored world was generated with.
inline constexpr double SKEW = 0.366025403784439;
static_assert(std::bit_cast<uint64_t>(SKEW) == 0x3FD76CF5D0B0995Bull);

// The binary32 constants are given by their bit patterns so that no compiler
// or literal parser can move their last bit.
inline constexpr float UNSKEW = std::bit_cast<float>(0xBE58658Cu);               // -0.21132487
inline constexpr float RADIUS_SQUARED = std::bit_cast<float>(0x3F000000u);       // 0.5
inline constexpr float SECOND_VERTEX_SLOPE = std::bit_cast<float>(0xC049E69Du);  // -3.1547005
inline constexpr float SECOND_VERTEX_OFFSET = std::bit_cast<float>(0xBF2AAAABu); // -0.6666667
inline constexpr float DIAGONAL_STEP = std::bit_cast<float>(0x3F13CD3Au);        // 0.57735026
inline constexpr float SMALL_STEP = std::bit_cast<float>(0x3E58658Cu);           // 0.21132487
inline constexpr float LARGE_STEP = std::bit_cast<float>(0xBF49E69Du);           // -0.7886751

}  // namespace noise_constants

// 128 gradient vectors as x, y pairs: vector k is base direction k mod 24.
extern const std::array<float, 256> GRADIENTS_2D;

// floor(x) as a 64-bit integer for every |x| < 2^63.
int64_t fast_floor(double x);

// Dot product of the gradient of the lattice vertex (hx, hy) with the offset
// (dx, dy). hx and hy are the vertex coordinates already multiplied by the
// lattice primes.
float grad_2d(int64_t seed, int64_t hx, int64_t hy, float dx, float dy);

// The seed of a field of its own: the world seed plus a fixed offset,
// wrapping modulo 2^64, so a seed near the top of the range is valid too.
constexpr int64_t offset_seed(int64_t seed, uint64_t offset) {
  return static_cast<int64_t>(static_cast<uint64_t>(seed) + offset);
}

// The noise at (x, y), from -1 to 1. Zero wherever the skewed coordinates are
// both whole numbers, the origin included.
float noise_2d(int64_t seed, double x, double y);

// The noise at one point for several seeds: out[k] is exactly
// noise_2d(seeds[k], x, y). The seed only picks gradients, so the geometry of
// the sample is worked out once.
void noise_2d_seeds(std::span<const int64_t> seeds, double x, double y, std::span<float> out);

// The noise at many points with one seed: out[k] is exactly
// noise_2d(seed, x[k], y[k]), for every k below the shortest of the three
// lengths. Evaluates eight points at a time with AVX2, four with SSE2.
void noise_2d_points(int64_t seed, std::span<const double> x, std::span<const double> y,
                     std::span<float> out);

// The noise at many points for several seeds: out[s * n + k] is exactly
// noise_2d(seeds[s], x[k], y[k]), n the shorter of x and y, or fewer points
// where out holds less than seeds.size() * n. With AVX2 each point's geometry
// is worked out once for all the seeds.
void noise_2d_points_seeds(std::span<const int64_t> seeds, std::span<const double> x,
                           std::span<const double> y, std::span<float> out);

// The lanes noise_2d_points evaluates in.
enum class NoiseLanes { PLAIN, SSE2, AVX2 };

// The lanes chosen: the widest the processor has, or narrower where the
// environment variable VESK_NOISE_LANES says "plain" or "sse2" (for
// measuring and testing one path; a value the processor cannot run, or an
// unknown one, is ignored).
NoiseLanes noise_lanes();

namespace noise_detail {
// The evaluation on coordinates that are already skewed, behind noise_2d.
// (Kept out of the global namespace, where a leading underscore is reserved.)
float _internal_noise_2d_unskewed_base(int64_t seed, double xs, double ys);

// The same evaluation written step by step with branches, the form the fast
// one is checked against; it also serves the rare inputs the fast one hands
// on (coordinates too large for its floor; without SSE2, zero results too).
float plain_noise_2d_unskewed_base(int64_t seed, double xs, double ys);

// The branch-free scalar evaluation, with the plain one's zero results.
float branch_free_noise_2d_unskewed_base(int64_t seed, double xs, double ys);

// For tests: makes noise_2d_points use these lanes from now on. False, and
// nothing changed, where the processor cannot run them.
bool use_noise_lanes(NoiseLanes lanes);
}  // namespace noise_detail
