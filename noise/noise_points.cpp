// The noise at many points with one seed, four points at a time in SSE2
// lanes. Every lane performs exactly the binary32 and binary64 operations of
// noise_2d, in the same order and with the same rounding (packed IEEE
// arithmetic rounds each lane on its own, like the scalar instructions), so
// each result is bit for bit noise_2d's; the lattice hashing stays scalar.
// Without SSE2 it is a plain loop over noise_2d.
#include <algorithm>

#include "noise/noise.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using namespace noise_constants;

#if defined(__SSE2__)

// Per lane: chosen where the mask is set, otherwise elsewhere.
inline __m128 select(__m128 mask, __m128 chosen, __m128 otherwise) {
  return _mm_or_ps(_mm_and_ps(mask, chosen), _mm_andnot_ps(mask, otherwise));
}

// (max(a, 0)^2)^2 per lane: zero for a vertex outside the radius.
inline __m128 vertex_weight(__m128 a) {
  __m128 k = _mm_max_ps(a, _mm_setzero_ps());
  __m128 square = _mm_mul_ps(k, k);
  return _mm_mul_ps(square, square);
}

inline int gradient_index(uint64_t seed, uint64_t hx, uint64_t hy) {
  uint64_t h = (seed ^ hx ^ hy) * HASH_MULTIPLIER;
  h ^= static_cast<uint64_t>(static_cast<int64_t>(h) >> 58);
  return static_cast<int>(h & 0xFE);
}

// The gradient of each lane's vertex dotted with its offset: each product
// rounded, then the sum.
inline __m128 gradient_dot(const int index[4], __m128 dx, __m128 dy) {
  const float* g = GRADIENTS_2D.data();
  __m128 gx = _mm_setr_ps(g[index[0]], g[index[1]], g[index[2]], g[index[3]]);
  __m128 gy = _mm_setr_ps(g[index[0] + 1], g[index[1] + 1], g[index[2] + 1], g[index[3] + 1]);
  return _mm_add_ps(_mm_mul_ps(gx, dx), _mm_mul_ps(gy, dy));
}

// Skews two points and floors them. False if a skewed coordinate is at or
// beyond 2^31, where the packed conversion to int32 does not reach.
inline bool skew_and_floor(const double* x, const double* y, __m128 frac[2], int64_t base[2][2]) {
  const __m128d skew = _mm_set1_pd(SKEW);
  __m128d px = _mm_loadu_pd(x);
  __m128d py = _mm_loadu_pd(y);
  __m128d s = _mm_mul_pd(_mm_add_pd(px, py), skew);
  __m128d coords[2] = {_mm_add_pd(px, s), _mm_add_pd(py, s)};
  const __m128d limit = _mm_set1_pd(0x1p31);
  const __m128d sign = _mm_set1_pd(-0.0);
  for (int axis = 0; axis < 2; ++axis) {
    __m128d c = coords[axis];
    if (_mm_movemask_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, c), limit)) != 3) return false;
    __m128i whole = _mm_cvttpd_epi32(c);
    __m128d whole_d = _mm_cvtepi32_pd(whole);
    __m128d down = _mm_cmpgt_pd(whole_d, c);  // truncated up: a negative fraction
    __m128d floor = _mm_sub_pd(whole_d, _mm_and_pd(down, _mm_set1_pd(1.0)));
    frac[axis] = _mm_cvtpd_ps(_mm_sub_pd(c, floor));  // rounded once to binary32
    int down_bits = _mm_movemask_pd(down);
    base[axis][0] = int64_t{_mm_cvtsi128_si32(whole)} - (down_bits & 1);
    base[axis][1] = int64_t{_mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1))} - (down_bits >> 1);
  }
  return true;
}

// Four points; false (nothing written) if one is out of the packed range.
bool noise_four(uint64_t seed, const double* x, const double* y, float* out) {
  __m128 frac_a[2], frac_b[2];
  int64_t base_a[2][2], base_b[2][2];
  if (!skew_and_floor(x, y, frac_a, base_a) || !skew_and_floor(x + 2, y + 2, frac_b, base_b)) {
    return false;
  }
  __m128 xi = _mm_movelh_ps(frac_a[0], frac_b[0]);
  __m128 yi = _mm_movelh_ps(frac_a[1], frac_b[1]);
  const int64_t xsb[4] = {base_a[0][0], base_a[0][1], base_b[0][0], base_b[0][1]};
  const int64_t ysb[4] = {base_a[1][0], base_a[1][1], base_b[1][0], base_b[1][1]};

  __m128 t = _mm_mul_ps(_mm_add_ps(xi, yi), _mm_set1_ps(UNSKEW));
  __m128 dx0 = _mm_add_ps(xi, t);
  __m128 dy0 = _mm_add_ps(yi, t);
  const __m128 r2 = _mm_set1_ps(RADIUS_SQUARED);
  __m128 a0 = _mm_sub_ps(_mm_sub_ps(r2, _mm_mul_ps(dx0, dx0)), _mm_mul_ps(dy0, dy0));

  __m128 a1 = _mm_add_ps(
      _mm_add_ps(_mm_mul_ps(_mm_set1_ps(SECOND_VERTEX_SLOPE), t), _mm_set1_ps(SECOND_VERTEX_OFFSET)),
      a0);
  __m128 dx1 = _mm_sub_ps(dx0, _mm_set1_ps(DIAGONAL_STEP));
  __m128 dy1 = _mm_sub_ps(dy0, _mm_set1_ps(DIAGONAL_STEP));

  __m128 above = _mm_cmpgt_ps(dy0, dx0);
  const __m128 small = _mm_set1_ps(SMALL_STEP);
  const __m128 large = _mm_set1_ps(LARGE_STEP);
  __m128 dx2 = _mm_add_ps(dx0, select(above, small, large));
  __m128 dy2 = _mm_add_ps(dy0, select(above, large, small));
  __m128 a2 = _mm_sub_ps(_mm_sub_ps(r2, _mm_mul_ps(dx2, dx2)), _mm_mul_ps(dy2, dy2));
  int above_bits = _mm_movemask_ps(above);

  int i0[4], i1[4], i2[4];
  for (int lane = 0; lane < 4; ++lane) {
    uint64_t xsbp = static_cast<uint64_t>(xsb[lane]) * PRIME_X;
    uint64_t ysbp = static_cast<uint64_t>(ysb[lane]) * PRIME_Y;
    bool lane_above = (above_bits >> lane) & 1;
    i0[lane] = gradient_index(seed, xsbp, ysbp);
    i1[lane] = gradient_index(seed, xsbp + PRIME_X, ysbp + PRIME_Y);
    i2[lane] = lane_above ? gradient_index(seed, xsbp, ysbp + PRIME_Y)
                          : gradient_index(seed, xsbp + PRIME_X, ysbp);
  }
  __m128 c0 = _mm_mul_ps(vertex_weight(a0), gradient_dot(i0, dx0, dy0));
  __m128 c1 = _mm_mul_ps(vertex_weight(a1), gradient_dot(i1, dx1, dy1));
  __m128 c2 = _mm_mul_ps(vertex_weight(a2), gradient_dot(i2, dx2, dy2));
  // A vertex outside the radius adds a signed zero, which changes no
  // non-zero sum; zero results are redone the plain way below.
  _mm_storeu_ps(out, _mm_add_ps(c2, _mm_add_ps(c1, c0)));
  return true;
}

#endif  // __SSE2__

}  // namespace

void noise_2d_points(int64_t seed, std::span<const double> x, std::span<const double> y,
                     std::span<float> out) {
  size_t n = std::min({x.size(), y.size(), out.size()});
  size_t k = 0;
#if defined(__SSE2__)
  for (; k + 4 <= n; k += 4) {
    if (!noise_four(static_cast<uint64_t>(seed), &x[k], &y[k], &out[k])) {
      for (size_t j = k; j < k + 4; ++j) out[j] = noise_2d(seed, x[j], y[j]);
      continue;
    }
    for (size_t j = k; j < k + 4; ++j) {
      if (out[j] == 0.0f) out[j] = noise_2d(seed, x[j], y[j]);
    }
  }
#endif
  for (; k < n; ++k) out[k] = noise_2d(seed, x[k], y[k]);
}
