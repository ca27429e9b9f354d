#include "noise/noise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

using namespace noise_constants;

// The six gradient magnitudes: sin or cos of the angle rounded to binary32,
// divided by 0.01001634121365712 in binary64, rounded to binary32 again.
// Written as bit patterns because the double rounding is easy to lose (GCC
// vectorises a start-up loop computing them and drops the inner rounding).
constexpr float G7 = std::bit_cast<float>(0x4150804Du);   // sin 7.5   13.0313234
constexpr float G22 = std::bit_cast<float>(0x4218D2DAu);  // sin 22.5  38.2059097
constexpr float G37 = std::bit_cast<float>(0x42731B78u);  // sin 37.5  60.776825
constexpr float G52 = std::bit_cast<float>(0x429E696Cu);  // cos 37.5  79.2059021
constexpr float G67 = std::bit_cast<float>(0x42B87975u);  // cos 22.5  92.2372208
constexpr float G82 = std::bit_cast<float>(0x42C5F72Au);  // cos 7.5   98.9827423

// The 24 base directions as (x, y), angles in degrees.
constexpr float BASE_DIRECTIONS[24][2] = {
    {G22, G67},   {G67, G22},   {G67, -G22},  {G22, -G67},    //  67.5   22.5  -22.5  -67.5
    {-G22, -G67}, {-G67, -G22}, {-G67, G22},  {-G22, G67},    // -112.5 -157.5 157.5  112.5
    {G7, G82},    {G37, G52},   {G52, G37},   {G82, G7},      //  82.5   52.5   37.5    7.5
    {G82, -G7},   {G52, -G37},  {G37, -G52},  {G7, -G82},     //  -7.5  -37.5  -52.5  -82.5
    {-G7, -G82},  {-G37, -G52}, {-G52, -G37}, {-G82, -G7},    // -97.5 -127.5 -142.5 -172.5
    {-G82, G7},   {-G52, G37},  {-G37, G52},  {-G7, G82},     // 172.5  142.5  127.5   97.5
};

// Copies only, no arithmetic: evaluated by the compiler.
constexpr std::array<float, 256> make_gradients() {
  std::array<float, 256> g{};
  for (int k = 0; k < 128; ++k) {
    g[2 * k] = BASE_DIRECTIONS[k % 24][0];
    g[2 * k + 1] = BASE_DIRECTIONS[k % 24][1];
  }
  return g;
}

}  // namespace

// Constant-initialised: the compiler fills it, no start-up code runs.
constinit const std::array<float, 256> GRADIENTS_2D = make_gradients();

namespace {

// (a * a) * (a * a): the grouping is part of the result.
inline float fourth_power(float a) {
  float square = a * a;
  return square * square;
}

// max(a, 0) without a branch. GCC turns std::max here into a jump around the
// powers, and whether a vertex lies inside the radius is a coin toss from
// sample to sample. (_mm_set1_ps, because GCC builds _mm_set_ss through an
// integer register.)
inline float clamp_to_zero(float a) {
#if defined(__SSE__)
  return _mm_cvtss_f32(_mm_max_ps(_mm_set1_ps(a), _mm_setzero_ps()));
#else
  return std::max(a, 0.0f);
#endif
}

inline float vertex_gradient(uint64_t seed, uint64_t hx, uint64_t hy, float dx, float dy) {
  uint64_t h = (seed ^ hx ^ hy) * HASH_MULTIPLIER;
  // Arithmetic shift: for a negative h the sign bits reach bits 6 and 7 of
  // the index.
  h ^= static_cast<uint64_t>(static_cast<int64_t>(h) >> 58);
  size_t i = h & 0xFE;
  float gx = GRADIENTS_2D[i] * dx;
  float gy = GRADIENTS_2D[i + 1] * dy;
  return gx + gy;
}

// The third vertex's offsets, below (or on) and above the diagonal.
constexpr float THIRD_VERTEX_STEPS[2][2] = {{LARGE_STEP, SMALL_STEP}, {SMALL_STEP, LARGE_STEP}};

// The seed-independent part of one sample: which three vertices, their
// offsets and their attenuations.
struct SampleGeometry {
  uint64_t hx[3];
  uint64_t hy[3];
  float dx[3];
  float dy[3];
  float weight[3];  // attenuation to the fourth power; zero outside the radius
};

// The steps of the plain form without data-dependent branches. A vertex
// outside the radius gets weight zero, so it adds a signed zero instead of
// being skipped. Adding a zero leaves every non-zero sum exactly as it was
// (and a + b == b + a), so a non-zero result is bit for bit the plain one;
// only the sign of a zero result can differ, and a zero result is recomputed
// the plain way. False for coordinates beyond 2^63, which the plain form
// handles.
inline bool locate_sample(double xs, double ys, SampleGeometry& g) {
  if (!(std::fabs(xs) < 0x1p63 && std::fabs(ys) < 0x1p63)) return false;
  // fast_floor, with the conversion known to be in range.
  int64_t xt = static_cast<int64_t>(xs);
  int64_t yt = static_cast<int64_t>(ys);
  double xtd = static_cast<double>(xt);
  double ytd = static_cast<double>(yt);
  bool x_down = xtd > xs;
  bool y_down = ytd > ys;
  int64_t xsb = xt - x_down;
  int64_t ysb = yt - y_down;
  float xi = static_cast<float>(xs - (xtd - (x_down ? 1.0 : 0.0)));
  float yi = static_cast<float>(ys - (ytd - (y_down ? 1.0 : 0.0)));

  uint64_t xsbp = static_cast<uint64_t>(xsb) * PRIME_X;
  uint64_t ysbp = static_cast<uint64_t>(ysb) * PRIME_Y;

  float t = (xi + yi) * UNSKEW;
  float dx0 = xi + t;
  float dy0 = yi + t;
  float a0 = (RADIUS_SQUARED - dx0 * dx0) - dy0 * dy0;
  g.hx[0] = xsbp;
  g.hy[0] = ysbp;
  g.dx[0] = dx0;
  g.dy[0] = dy0;
  g.weight[0] = fourth_power(clamp_to_zero(a0));

  float a1 = ((SECOND_VERTEX_SLOPE * t) + SECOND_VERTEX_OFFSET) + a0;
  g.hx[1] = xsbp + PRIME_X;
  g.hy[1] = ysbp + PRIME_Y;
  g.dx[1] = dx0 - DIAGONAL_STEP;
  g.dy[1] = dy0 - DIAGONAL_STEP;
  g.weight[1] = fourth_power(clamp_to_zero(a1));

  int above_diagonal = dy0 > dx0;
  float dx2 = dx0 + THIRD_VERTEX_STEPS[above_diagonal][0];
  float dy2 = dy0 + THIRD_VERTEX_STEPS[above_diagonal][1];
  uint64_t on_or_below = static_cast<uint64_t>(above_diagonal) - 1;  // all ones or zero
  float a2 = (RADIUS_SQUARED - dx2 * dx2) - dy2 * dy2;
  g.hx[2] = xsbp + (PRIME_X & on_or_below);
  g.hy[2] = ysbp + (PRIME_Y & ~on_or_below);
  g.dx[2] = dx2;
  g.dy[2] = dy2;
  g.weight[2] = fourth_power(clamp_to_zero(a2));
  return true;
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

// The sum in the plain form's order (c0, then c1, then c2), zero or not.
inline float sum_vertices(const SampleGeometry& g, uint64_t seed) {
  // Written out: GCC keeps a loop here in memory.
  float c0 = g.weight[0] * vertex_gradient(seed, g.hx[0], g.hy[0], g.dx[0], g.dy[0]);
  float c1 = g.weight[1] * vertex_gradient(seed, g.hx[1], g.hy[1], g.dx[1], g.dy[1]);
  float c2 = g.weight[2] * vertex_gradient(seed, g.hx[2], g.hy[2], g.dx[2], g.dy[2]);
  return c2 + (c1 + c0);
}

}  // namespace

int64_t fast_floor(double x) {
  // Outside +-2^63 (and for NaN) the conversion below would be undefined;
  // saturate instead. No terrain input comes near.
  constexpr double LIMIT = 0x1p63;
  if (!(x > -LIMIT && x < LIMIT)) {
    if (x > 0) return std::numeric_limits<int64_t>::max();
    if (x < 0) return std::numeric_limits<int64_t>::min();
    return 0;
  }
  int64_t i = static_cast<int64_t>(x);
  return static_cast<double>(i) > x ? i - 1 : i;
}

float grad_2d(int64_t seed, int64_t hx, int64_t hy, float dx, float dy) {
  return vertex_gradient(static_cast<uint64_t>(seed), static_cast<uint64_t>(hx),
                         static_cast<uint64_t>(hy), dx, dy);
}

float noise_2d(int64_t seed, double x, double y) {
  SkewedPoint p = skew(x, y);
  return noise_detail::_internal_noise_2d_unskewed_base(seed, p.xs, p.ys);
}

namespace noise_detail {

float plain_noise_2d_unskewed_base(int64_t seed, double xs, double ys) {
  const uint64_t useed = static_cast<uint64_t>(seed);
  int64_t xsb = fast_floor(xs);
  int64_t ysb = fast_floor(ys);
  // Exact binary64 differences, each rounded once to binary32; from here on
  // everything is binary32.
  float xi = static_cast<float>(xs - static_cast<double>(xsb));
  float yi = static_cast<float>(ys - static_cast<double>(ysb));

  uint64_t xsbp = static_cast<uint64_t>(xsb) * PRIME_X;
  uint64_t ysbp = static_cast<uint64_t>(ysb) * PRIME_Y;

  float t = (xi + yi) * UNSKEW;
  float dx0 = xi + t;
  float dy0 = yi + t;

  float value = 0.0f;
  float a0 = (RADIUS_SQUARED - dx0 * dx0) - dy0 * dy0;
  if (a0 > 0.0f) {
    value = fourth_power(a0) * vertex_gradient(useed, xsbp, ysbp, dx0, dy0);
  }

  // The grouping is part of the result: slope * t + (offset + a0) differs in
  // the last bit for about one sample in nine.
  float a1 = ((SECOND_VERTEX_SLOPE * t) + SECOND_VERTEX_OFFSET) + a0;
  if (a1 > 0.0f) {
    float dx1 = dx0 - DIAGONAL_STEP;
    float dy1 = dy0 - DIAGONAL_STEP;
    value = fourth_power(a1) * vertex_gradient(useed, xsbp + PRIME_X, ysbp + PRIME_Y, dx1, dy1) +
            value;
  }

  float dx2, dy2;
  uint64_t hx, hy;
  if (dy0 > dx0) {
    dx2 = dx0 + SMALL_STEP;
    dy2 = dy0 + LARGE_STEP;
    hx = xsbp;
    hy = ysbp + PRIME_Y;
  } else {
    dx2 = dx0 + LARGE_STEP;
    dy2 = dy0 + SMALL_STEP;
    hx = xsbp + PRIME_X;
    hy = ysbp;
  }
  float a2 = (RADIUS_SQUARED - dx2 * dx2) - dy2 * dy2;
  if (a2 > 0.0f) {
    value = fourth_power(a2) * vertex_gradient(useed, hx, hy, dx2, dy2) + value;
  }
  return value;
}

float _internal_noise_2d_unskewed_base(int64_t seed, double xs, double ys) {
  SampleGeometry g;
  if (locate_sample(xs, ys, g)) {
    float value = sum_vertices(g, static_cast<uint64_t>(seed));
    if (value != 0.0f) return value;
  }
  return plain_noise_2d_unskewed_base(seed, xs, ys);
}

}  // namespace noise_detail

void noise_2d_seeds(std::span<const int64_t> seeds, double x, double y, std::span<float> out) {
  SkewedPoint p = skew(x, y);
  SampleGeometry g;
  bool located = locate_sample(p.xs, p.ys, g);
  for (size_t k = 0; k < seeds.size() && k < out.size(); ++k) {
    float value = located ? sum_vertices(g, static_cast<uint64_t>(seeds[k])) : 0.0f;
    if (value == 0.0f) value = noise_detail::plain_noise_2d_unskewed_base(seeds[k], p.xs, p.ys);
    out[k] = value;
  }
}
