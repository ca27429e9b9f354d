#include "noise/noise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "noise/noise_internal.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(VESK_NOISE_X86_LANES)
#include <emmintrin.h>
#endif

namespace {

using namespace noise_constants;
using noise_internal::gradient_index;
using noise_internal::skew;
using noise_internal::SkewedPoint;

// Copies only, no arithmetic: evaluated by the compiler.
constexpr std::array<float, 256> make_gradients() {
  std::array<float, 256> g{};
  for (int k = 0; k < 128; ++k) {
    g[2 * k] = noise_internal::BASE_DIRECTIONS[k % noise_internal::BASE_DIRECTION_COUNT][0];
    g[2 * k + 1] = noise_internal::BASE_DIRECTIONS[k % noise_internal::BASE_DIRECTION_COUNT][1];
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

// max(a, 0) without a branch: whether a vertex lies inside the radius is a
// coin toss from sample to sample, so a branch around the powers mispredicts.
inline float clamp_to_zero(float a) {
#if defined(__SSE__)
  return _mm_cvtss_f32(_mm_max_ps(_mm_set1_ps(a), _mm_setzero_ps()));
#else
  return std::max(a, 0.0f);
#endif
}

inline float vertex_gradient(uint64_t seed, uint64_t hx, uint64_t hy, float dx, float dy) {
  size_t i = gradient_index(seed, hx, hy);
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

// The sum in the plain form's order (c0, then c1, then c2), zero or not.
inline float sum_vertices(const SampleGeometry& g, uint64_t seed) {
  float c0 = g.weight[0] * vertex_gradient(seed, g.hx[0], g.hy[0], g.dx[0], g.dy[0]);
  float c1 = g.weight[1] * vertex_gradient(seed, g.hx[1], g.hy[1], g.dx[1], g.dy[1]);
  float c2 = g.weight[2] * vertex_gradient(seed, g.hx[2], g.hy[2], g.dx[2], g.dy[2]);
  return c2 + (c1 + c0);
}

#if defined(VESK_NOISE_X86_LANES)

// One sample with its vertices in the lanes of SSE registers: lane 0 the
// first vertex, lane 1 the second, lanes 2 and 3 the two candidates for the
// third (above the diagonal, and on or below it), of which the one not taken
// adds a signed zero. Each lane performs the binary32 operations of the plain
// form for its vertex, in the same order (packed IEEE arithmetic rounds every
// lane on its own). A vertex the plain form skips contributes the zero that
// leaves the sum as the plain form has it, signed zeros included, so every
// result is bit for bit the plain one and needs no check. Only coordinates
// at or beyond 2^51 (and NaN) go the plain way.

// The constants as whole registers, in one block.
struct alignas(16) LaneConstants {
  double rounding_shift[2];
  // And-ed with the floor's mask, then xor-ed with -0: 1 or -0.
  double minus_ones[2];
  double minus_zeros[2];
  float unskew[4];
  float radius[4];
  // Added to (dx0, ...) and (dy0, ...): the offsets of the vertex in each
  // lane, with lane 1 repeating the first vertex for the attenuation (a1
  // builds on a0) and holding the second vertex for the gradient (x + (-step)
  // is the same operation as x - step). Adding -0 leaves every value as it is.
  float attenuation_x_steps[4];
  float attenuation_y_steps[4];
  float gradient_x_steps[4];
  float gradient_y_steps[4];
  // slope * t + offset in lane 1, a zero in the others.
  float slope[4];
  float offset[4];
  // With the all-ones "above" mask: the lanes kept (the candidate not taken
  // drops out).
  uint32_t below_lane[4];
  uint32_t first_two_lanes[4];
  float dropped_zeros[4];
};

constexpr LaneConstants LANE_CONSTANTS = {
    {0x1.8p52, 0x1.8p52},
    {-1.0, -1.0},
    {-0.0, -0.0},
    {UNSKEW, UNSKEW, UNSKEW, UNSKEW},
    {RADIUS_SQUARED, RADIUS_SQUARED, RADIUS_SQUARED, RADIUS_SQUARED},
    {-0.0f, -0.0f, SMALL_STEP, LARGE_STEP},
    {-0.0f, -0.0f, LARGE_STEP, SMALL_STEP},
    {-0.0f, -DIAGONAL_STEP, SMALL_STEP, LARGE_STEP},
    {-0.0f, -DIAGONAL_STEP, LARGE_STEP, SMALL_STEP},
    {0.0f, SECOND_VERTEX_SLOPE, 0.0f, 0.0f},
    {-0.0f, SECOND_VERTEX_OFFSET, -0.0f, -0.0f},
    {0, 0, 0, ~0u},
    {~0u, ~0u, 0, 0},
    {0.0f, -0.0f, -0.0f, -0.0f},
};

// The block's address, hidden from the optimiser, so that each constant
// stays one load from the block rather than being rebuilt from a scalar.
inline const LaneConstants& lane_constants() {
  const LaneConstants* p = &LANE_CONSTANTS;
#if defined(__GNUC__) && !defined(__clang__)
  __asm__("" : "+r"(p));
#endif
  return *p;
}

// Gradient pairs i and j as (gx_i, gy_i, gx_j, gy_j).
inline __m128 load_gradients(size_t i, size_t j) {
  const __m128i* pair = reinterpret_cast<const __m128i*>(&GRADIENTS_2D[i]);
  __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(pair));
  return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(&GRADIENTS_2D[j]));
}

inline __m128 load4(const float* p) { return _mm_load_ps(p); }
inline __m128 load4(const uint32_t* p) {
  return _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
}
inline __m128d load2(const double* p) { return _mm_load_pd(p); }

// True for floors in [-2^51, 2^51), which only coordinates in that range
// give: beyond it (NaN and infinities included) the shifted sum leaves
// [2^52, 2^53) and its bits minus the shift's leave the range too.
inline bool in_fast_range(uint64_t a, uint64_t b) {
  constexpr uint64_t HALF_RANGE = uint64_t{1} << 51;
  return ((a + HALF_RANGE) | (b + HALF_RANGE)) >> 52 == 0;
}

inline float lane_noise(int64_t seed, double xs, double ys) {
  const LaneConstants& k = lane_constants();
  const __m128d v = _mm_setr_pd(xs, ys);
  // Below 2^51, adding 1.5 * 2^52 rounds to the nearest whole number n and
  // leaves n in the low bits of the sum. The floor is n, or n - 1 where n is
  // above the coordinate.
  const __m128d shift = load2(k.rounding_shift);
  __m128d shifted = _mm_add_pd(v, shift);
  __m128d nearest = _mm_sub_pd(shifted, shift);
  __m128d up = _mm_cmpgt_pd(nearest, v);  // all ones, that is -1
  __m128i whole = _mm_add_epi64(
      _mm_sub_epi64(_mm_castpd_si128(shifted), _mm_castpd_si128(shift)), _mm_castpd_si128(up));
  // The fraction, rounded once to binary32: (xi, yi, 0, 0). v - n is exact,
  // so adding one rounds the same real number as v - (n - 1) does; where n is
  // the floor, adding -0 keeps the -0 that -0 - 0 gives.
  __m128d step = _mm_xor_pd(_mm_and_pd(up, load2(k.minus_ones)), load2(k.minus_zeros));
  __m128 frac = _mm_cvtpd_ps(_mm_add_pd(_mm_sub_pd(v, nearest), step));

  uint64_t xsb = static_cast<uint64_t>(_mm_cvtsi128_si64(whole));
  uint64_t ysb = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(whole, whole)));
  if (!in_fast_range(xsb, ysb)) return noise_detail::plain_noise_2d_unskewed_base(seed, xs, ys);
  uint64_t xsbp = xsb * PRIME_X;
  uint64_t ysbp = ysb * PRIME_Y;
  const uint64_t useed = static_cast<uint64_t>(seed);
  __m128 g01 = load_gradients(gradient_index(useed, xsbp, ysbp),
                              gradient_index(useed, xsbp + PRIME_X, ysbp + PRIME_Y));
  __m128 g23 = load_gradients(gradient_index(useed, xsbp, ysbp + PRIME_Y),
                              gradient_index(useed, xsbp + PRIME_X, ysbp));

  __m128 xi = _mm_shuffle_ps(frac, frac, _MM_SHUFFLE(0, 0, 0, 0));
  __m128 yi = _mm_shuffle_ps(frac, frac, _MM_SHUFFLE(1, 1, 1, 1));
  __m128 t = _mm_mul_ps(_mm_add_ps(xi, yi), load4(k.unskew));
  __m128 dx0 = _mm_add_ps(xi, t);
  __m128 dy0 = _mm_add_ps(yi, t);
  __m128 dx = _mm_add_ps(dx0, load4(k.attenuation_x_steps));
  __m128 dy = _mm_add_ps(dy0, load4(k.attenuation_y_steps));

  // (a0, a1, a2 above, a2 below): (radius^2 - dx * dx) - dy * dy per lane,
  // then lane 1 adds (slope * t) + offset to a0 and the others add a zero,
  // which changes no attenuation but the sign of a zero one. Written as
  // k - ((dx * dx - radius^2) + dy * dy): rounding to nearest commutes with
  // negation, so every step rounds the same value with the opposite sign.
  __m128 negated_a =
      _mm_add_ps(_mm_sub_ps(_mm_mul_ps(dx, dx), load4(k.radius)), _mm_mul_ps(dy, dy));
  __m128 a = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(t, load4(k.slope)), load4(k.offset)), negated_a);
  __m128 weight = _mm_mul_ps(a, a);
  weight = _mm_mul_ps(weight, weight);

  // gx * dx + gy * dy per lane, the candidate not taken cleared to zero.
  __m128 gx = _mm_shuffle_ps(g01, g23, _MM_SHUFFLE(2, 0, 2, 0));
  __m128 gy = _mm_shuffle_ps(g01, g23, _MM_SHUFFLE(3, 1, 3, 1));
  __m128 dot = _mm_add_ps(_mm_mul_ps(gx, _mm_add_ps(dx0, load4(k.gradient_x_steps))),
                          _mm_mul_ps(gy, _mm_add_ps(dy0, load4(k.gradient_y_steps))));
  __m128 above = _mm_cmplt_ps(dx0, dy0);
  __m128 kept = _mm_or_ps(_mm_xor_ps(above, load4(k.below_lane)), load4(k.first_two_lanes));
  kept = _mm_and_ps(kept, _mm_cmpgt_ps(a, _mm_setzero_ps()));
  // A vertex dropped (outside the radius, or the candidate not taken) gets
  // the gradient term, and so the product, +0 in lane 0 (the plain sum starts
  // from +0) and -0 in the others (x + -0 is x for every x, -0 included).
  __m128 dropped = _mm_andnot_ps(kept, load4(k.dropped_zeros));
  // (c0, c1, c2 or -0, -0 or c2), summed as c2 + (c1 + c0).
  __m128 c = _mm_mul_ps(weight, _mm_or_ps(_mm_and_ps(dot, kept), dropped));
  __m128 pairs = _mm_add_ps(c, _mm_shuffle_ps(c, c, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehl_ps(pairs, pairs)));
}

#endif  // VESK_NOISE_X86_LANES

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

float branch_free_noise_2d_unskewed_base(int64_t seed, double xs, double ys) {
  SampleGeometry g;
  if (locate_sample(xs, ys, g)) {
    float value = sum_vertices(g, static_cast<uint64_t>(seed));
    if (value != 0.0f) return value;
  }
  return plain_noise_2d_unskewed_base(seed, xs, ys);
}

float _internal_noise_2d_unskewed_base(int64_t seed, double xs, double ys) {
#if defined(VESK_NOISE_X86_LANES)
  return lane_noise(seed, xs, ys);
#else
  return branch_free_noise_2d_unskewed_base(seed, xs, ys);
#endif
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
