// The noise at many points with one seed: eight points at a time in AVX2
// lanes, four in SSE2 lanes, or one by one. Every lane performs exactly the
// binary32 and binary64 operations of noise_2d, in the same order and with
// the same rounding (packed IEEE arithmetic rounds each lane on its own, like
// the scalar instructions, and the AVX2 code is compiled for AVX2 alone,
// which has no fused multiply-add), so each result is bit for bit noise_2d's.
// The AVX2 code is compiled per function for its target, so one binary runs
// on every x86-64 processor and takes it only where the processor has it.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "noise/noise.h"
#include "noise/noise_internal.h"

#if defined(VESK_NOISE_X86_LANES)
#include <immintrin.h>
#define VESK_AVX2 __attribute__((target("avx2")))
#endif

namespace {

using namespace noise_constants;
using noise_internal::gradient_index;

// Points one by one: the lanes of processors without SSE2, and the rest of a
// batch the lanes leave.
void noise_points_plain(int64_t seed, const double* x, const double* y, float* out, size_t n) {
  for (size_t k = 0; k < n; ++k) out[k] = noise_2d(seed, x[k], y[k]);
}

#if defined(VESK_NOISE_X86_LANES)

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

// The gradient of each lane's vertex dotted with its offset: each product
// rounded, then the sum.
inline __m128 gradient_dot(const size_t index[4], __m128 dx, __m128 dy) {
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

  size_t i0[4], i1[4], i2[4];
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

void noise_points_sse2(int64_t seed, const double* x, const double* y, float* out, size_t n) {
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    if (!noise_four(static_cast<uint64_t>(seed), &x[k], &y[k], &out[k])) {
      noise_points_plain(seed, &x[k], &y[k], &out[k], 4);
      continue;
    }
    for (size_t j = k; j < k + 4; ++j) {
      if (out[j] == 0.0f) out[j] = noise_2d(seed, x[j], y[j]);
    }
  }
  noise_points_plain(seed, &x[k], &y[k], &out[k], n - k);
}

// --- AVX2: eight points -------------------------------------------------------
// Doubles and 64-bit integers four to a register (points 0 to 3, then 4 to
// 7), binary32 values eight to a register in the order 0, 1, 4, 5, 2, 3, 6, 7
// (which packs the 64-bit lanes' hashes in one step), put back in point
// order when stored.

// The constants as whole registers, in one block.
struct alignas(32) WideConstants {
  double skew[4];
  // The primes as a signed low half and a high half that makes up for its
  // sign: P = low + 2^32 * high modulo 2^64.
  uint64_t prime_x_signed_low[4], prime_x_carried_high[4];
  uint64_t prime_y_signed_low[4], prime_y_carried_high[4];
  uint64_t prime_x[4], prime_y[4];
  uint32_t multiplier_low32[8], multiplier_high32[8];
  float unskew[8];
  float radius[8];
  float slope[8];
  float offset[8];
  float diagonal[8];
  float small_step[8];
  float large_step[8];
  // The x and y components of base directions 0 to 15; 16 to 23 are 8 to 15
  // negated.
  float base_x[16];
  float base_y[16];
  // Vector k is base direction 8 * (g mod 3) + (k mod 8), g = k / 8. Bit
  // 31 - g of these is set where g mod 3 is 1 or 2, and where it is 2: a left
  // shift by g brings it to the sign bit.
  uint32_t third_nonzero_mirrored[8];
  uint32_t third_two_mirrored[8];
  uint32_t four_bits[8];
  uint32_t sign32[8];
};

template <typename T, size_t N>
constexpr void fill(T (&a)[N], T v) {
  for (T& e : a) e = v;
}

constexpr WideConstants make_wide_constants() {
  WideConstants k{};
  fill(k.skew, SKEW);
  // The low half is read as a signed 32-bit number: one 2^32 less where its
  // top bit is set, which the high half takes back.
  const auto carried_high = [](uint64_t prime) {
    return ((prime >> 32) + ((prime >> 31) & 1)) & 0xFFFFFFFFu;
  };
  fill(k.prime_x_signed_low, PRIME_X & 0xFFFFFFFFu);
  fill(k.prime_x_carried_high, carried_high(PRIME_X));
  fill(k.prime_y_signed_low, PRIME_Y & 0xFFFFFFFFu);
  fill(k.prime_y_carried_high, carried_high(PRIME_Y));
  fill(k.prime_x, PRIME_X);
  fill(k.prime_y, PRIME_Y);
  fill(k.multiplier_low32, static_cast<uint32_t>(HASH_MULTIPLIER));
  fill(k.multiplier_high32, static_cast<uint32_t>(HASH_MULTIPLIER >> 32));
  fill(k.unskew, UNSKEW);
  fill(k.radius, RADIUS_SQUARED);
  fill(k.slope, SECOND_VERTEX_SLOPE);
  fill(k.offset, SECOND_VERTEX_OFFSET);
  fill(k.diagonal, DIAGONAL_STEP);
  fill(k.small_step, SMALL_STEP);
  fill(k.large_step, LARGE_STEP);
  for (int d = 0; d < 16; ++d) {
    k.base_x[d] = noise_internal::BASE_DIRECTIONS[d][0];
    k.base_y[d] = noise_internal::BASE_DIRECTIONS[d][1];
  }
  uint32_t nonzero = 0, two = 0;
  for (int g = 0; g < 16; ++g) {
    if (g % 3 != 0) nonzero |= 1u << (31 - g);
    if (g % 3 == 2) two |= 1u << (31 - g);
  }
  fill(k.third_nonzero_mirrored, nonzero);
  fill(k.third_two_mirrored, two);
  fill(k.four_bits, 15u);
  fill(k.sign32, 0x80000000u);
  return k;
}

constexpr WideConstants WIDE = make_wide_constants();

VESK_AVX2 inline __m256d load_d(const double* p) { return _mm256_load_pd(p); }
VESK_AVX2 inline __m256 load_f(const float* p) { return _mm256_load_ps(p); }
VESK_AVX2 inline __m256i load_i(const void* p) {
  return _mm256_load_si256(static_cast<const __m256i*>(p));
}

// The hash bits of a group's three vertices, from seed ^ hx ^ hy of points 0
// to 3 and 4 to 7 in 64-bit lanes, in the binary32 lanes' order: 0, 1, 4, 5,
// 2, 3, 6, 7. Bits 1 to 7 are gradient_index's. The hash is (seed ^ hx ^ hy)
// times the multiplier modulo 2^64, worked out in 32-bit halves: the low half
// and the high half, whose arithmetic shift by 26 is the product's by 58 as
// far as the index's eight bits go (AVX2 shifts 32-bit lanes arithmetically,
// not 64-bit ones). The three vertices go step by step, so that their chains
// run side by side.
VESK_AVX2 __attribute__((always_inline)) inline void hash_bits8x3(const __m256i (&u)[3][2],
                                                                 __m256i (&out)[3]) {
  const __m256i m_low = load_i(WIDE.multiplier_low32);
  const __m256i m_high = load_i(WIDE.multiplier_high32);
  __m256i low[3], high[3], even[3], odd[3];
  for (int v = 0; v < 3; ++v) {
    const __m256 v0 = _mm256_castsi256_ps(u[v][0]);
    const __m256 v1 = _mm256_castsi256_ps(u[v][1]);
    low[v] = _mm256_castps_si256(_mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)));
    high[v] = _mm256_castps_si256(_mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  // low * m_low in full, for the even lanes and the odd ones: their high
  // halves carry into the product's high half.
  for (int v = 0; v < 3; ++v) {
    even[v] = _mm256_mul_epu32(low[v], m_low);
    odd[v] = _mm256_mul_epu32(_mm256_srli_epi64(low[v], 32), m_low);
  }
  for (int v = 0; v < 3; ++v) {
    const __m256i carried = _mm256_blend_epi32(_mm256_srli_epi64(even[v], 32), odd[v], 0xAA);
    const __m256i h_high = _mm256_add_epi32(
        carried,
        _mm256_add_epi32(_mm256_mullo_epi32(low[v], m_high), _mm256_mullo_epi32(high[v], m_low)));
    const __m256i h_low = _mm256_mullo_epi32(low[v], m_low);
    out[v] = _mm256_xor_si256(h_low, _mm256_srai_epi32(h_high, 26));
  }
}

// Binary32 values of points 0 to 3 and 4 to 7 in the lanes' order, and back:
// the same exchange of the middle pairs.
VESK_AVX2 inline __m256 lane_order(__m128 first, __m128 second) {
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_set_m128(second, first)),
                                                _MM_SHUFFLE(3, 1, 2, 0)));
}
VESK_AVX2 inline __m256 point_order(__m256 v) {
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(3, 1, 2, 0)));
}

// (max(a, 0)^2)^2 per lane: zero for a vertex outside the radius.
VESK_AVX2 inline __m256 vertex_weight8(__m256 a) {
  __m256 k = _mm256_max_ps(a, _mm256_setzero_ps());
  __m256 square = _mm256_mul_ps(k, k);
  return _mm256_mul_ps(square, square);
}

// Per lane: chosen where the mask's sign bit is set, otherwise elsewhere.
// The instruction itself: it reads only the sign bit, and the intrinsic may
// be compiled with a compare that first widens the sign bit to a mask.
VESK_AVX2 inline __m256 select_by_sign(__m256 mask, __m256 chosen, __m256 otherwise) {
  __m256 r;
  __asm__("vblendvps %3, %2, %1, %0" : "=x"(r) : "x"(otherwise), "x"(chosen), "x"(mask));
  return r;
}

// Stores eight results, the zero ones redone by noise_2d.
VESK_AVX2 inline void store_eight(__m256 v, int64_t seed, const double* x, const double* y,
                                  float* out) {
  _mm256_storeu_ps(out, v);
  __m256 zero = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_EQ_OQ);
  for (int zeros = _mm256_movemask_ps(zero); zeros != 0; zeros &= zeros - 1) {
    int j = __builtin_ctz(static_cast<unsigned>(zeros));
    out[j] = noise_2d(seed, x[j], y[j]);
  }
}

// --- AVX2: two groups of eight in flight --------------------------------------
// One seed's points are evaluated in two stages per group of eight: locating
// and hashing (the skew, the floors, the offsets of the first vertex and the
// three gradient indices), then the gradients, weights and sum. The stages of
// two groups are written one after the other, so that the processor runs the
// long chain of one group beside the other's, and what a group hands from
// the first stage to the second fits in four registers: no value is spilled
// to the stack.
struct LocatedEight {
  __m256 dx0, dy0, t;          // the first vertex's offsets; t the unskew of the fractions
  __m256i xsbp[2], ysbp[2];    // the floors times the primes, points 0 to 3 and 4 to 7
};

// a * P modulo 2^64 in each 64-bit lane, for a whole number a in the low
// half's signed 32 bits and P given as a signed low half and a high half:
// a * low is a signed product in full, a * high counts modulo 2^32.
VESK_AVX2 inline __m256i multiply_small(__m256i a, __m256i signed_low, __m256i carried_high) {
  return _mm256_add_epi64(_mm256_mul_epi32(a, signed_low),
                          _mm256_slli_epi64(_mm256_mul_epu32(a, carried_high), 32));
}

// The skew, the floors and the first vertex's offsets of N groups, side by
// side step by step over their halves of four points. Bit n of the result is
// set where a floor of group n is outside the 32-bit range (or a coordinate
// is NaN): the conversion then gives -2^31, which also stands for that floor
// itself, and such groups are redone the plain way. The floor as a binary64
// is exact. Of -0 it is -0, which makes the fraction +0 where the plain form
// has -0; only a zero result can show that (the offsets are only compared,
// squared or multiplied), and zero results are redone the plain way.
template <int N>
VESK_AVX2 __attribute__((always_inline)) inline unsigned locate_groups(const double* x,
                                                                      const double* y,
                                                                      LocatedEight* p) {
  constexpr int H = 2 * N;  // halves of four points, group n's are 2n and 2n + 1
  __m256d xs[H], ys[H], fx[H], fy[H];
  __m128 xi[H], yi[H];
  __m128i xsb[H], ysb[H];
  for (int h = 0; h < H; ++h) {
    const __m256d px = _mm256_loadu_pd(x + 4 * h);
    const __m256d py = _mm256_loadu_pd(y + 4 * h);
    const __m256d s = _mm256_mul_pd(_mm256_add_pd(px, py), load_d(WIDE.skew));
    xs[h] = _mm256_add_pd(px, s);
    ys[h] = _mm256_add_pd(py, s);
  }
  for (int h = 0; h < H; ++h) {
    fx[h] = _mm256_round_pd(xs[h], _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    fy[h] = _mm256_round_pd(ys[h], _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  }
  for (int h = 0; h < H; ++h) {
    xi[h] = _mm256_cvtpd_ps(_mm256_sub_pd(xs[h], fx[h]));  // rounded once to binary32
    yi[h] = _mm256_cvtpd_ps(_mm256_sub_pd(ys[h], fy[h]));
    xsb[h] = _mm256_cvtpd_epi32(fx[h]);  // exact: fx is whole
    ysb[h] = _mm256_cvtpd_epi32(fy[h]);
  }
  for (int h = 0; h < H; ++h) {
    p[h / 2].xsbp[h % 2] = multiply_small(_mm256_cvtepi32_epi64(xsb[h]),
                                          load_i(WIDE.prime_x_signed_low),
                                          load_i(WIDE.prime_x_carried_high));
    p[h / 2].ysbp[h % 2] = multiply_small(_mm256_cvtepi32_epi64(ysb[h]),
                                          load_i(WIDE.prime_y_signed_low),
                                          load_i(WIDE.prime_y_carried_high));
  }
  unsigned outside = 0;
  for (int n = 0; n < N; ++n) {
    const __m256 xs_frac = lane_order(xi[2 * n], xi[2 * n + 1]);
    const __m256 ys_frac = lane_order(yi[2 * n], yi[2 * n + 1]);
    p[n].t = _mm256_mul_ps(_mm256_add_ps(xs_frac, ys_frac), load_f(WIDE.unskew));
    p[n].dx0 = _mm256_add_ps(xs_frac, p[n].t);
    p[n].dy0 = _mm256_add_ps(ys_frac, p[n].t);
    const __m128i least = _mm_min_epi32(_mm_min_epi32(xsb[2 * n], xsb[2 * n + 1]),
                                        _mm_min_epi32(ysb[2 * n], ysb[2 * n + 1]));
    outside |= unsigned{_mm_movemask_epi8(_mm_cmpeq_epi32(least, _mm_set1_epi32(INT32_MIN))) != 0} << n;
  }
  return outside;
}

// The hash bits of the three vertices, whose bits 1 to 7 are their gradient
// indices.
struct HashedEight {
  __m256i bits[3];
};

VESK_AVX2 __attribute__((always_inline)) inline void hash_group(const LocatedEight& p, __m256i seed,
                                                               HashedEight& out) {
  const __m256i above = _mm256_castps_si256(_mm256_cmp_ps(p.dy0, p.dx0, _CMP_GT_OQ));
  const __m256i above64[2] = {_mm256_unpacklo_epi32(above, above),
                              _mm256_unpackhi_epi32(above, above)};
  const __m256i px = load_i(WIDE.prime_x);
  const __m256i py = load_i(WIDE.prime_y);
  // seed ^ hx ^ hy of each vertex: (x, y), (x + 1, y + 1), and (x, y + 1)
  // above the diagonal, (x + 1, y) on or below it.
  __m256i u[3][2];
  for (int h = 0; h < 2; ++h) {
    const __m256i hx0 = _mm256_xor_si256(p.xsbp[h], seed);
    const __m256i hx1 = _mm256_xor_si256(_mm256_add_epi64(p.xsbp[h], px), seed);
    const __m256i hy0 = p.ysbp[h];
    const __m256i hy1 = _mm256_add_epi64(hy0, py);
    u[0][h] = _mm256_xor_si256(hx0, hy0);
    u[1][h] = _mm256_xor_si256(hx1, hy1);
    u[2][h] = _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(_mm256_xor_si256(hx1, hy0)),
                                                   _mm256_castsi256_pd(_mm256_xor_si256(hx0, hy1)),
                                                   _mm256_castsi256_pd(above64[h])));
  }
  hash_bits8x3(u, out.bits);
}

// The gradient at the index in bits 1 to 7 of each lane dotted with the
// offsets. Base directions 16 to 23 are 8 to 15 negated, so the lookup takes
// two registers per component and negates the dot product where the
// direction is in the last third: -(a * dx) + -(b * dy) is -(a * dx + b * dy)
// exactly, but for the sign of a zero, which only a zero result can show, and
// those are redone the plain way.
VESK_AVX2 __attribute__((always_inline)) inline __m256 hashed_gradient_dot8(__m256i bits, __m256 dx,
                                                                           __m256 dy) {
  const __m256i k = _mm256_srli_epi32(bits, 1);  // the permutes read its low three bits
  const __m256i g = _mm256_and_si256(_mm256_srli_epi32(bits, 4), load_i(WIDE.four_bits));
  const __m256 one_or_two =
      _mm256_castsi256_ps(_mm256_sllv_epi32(load_i(WIDE.third_nonzero_mirrored), g));
  const __m256i two = _mm256_and_si256(_mm256_sllv_epi32(load_i(WIDE.third_two_mirrored), g),
                                       load_i(WIDE.sign32));
  const __m256 gx = select_by_sign(one_or_two, _mm256_permutevar8x32_ps(load_f(WIDE.base_x + 8), k),
                                   _mm256_permutevar8x32_ps(load_f(WIDE.base_x), k));
  const __m256 gy = select_by_sign(one_or_two, _mm256_permutevar8x32_ps(load_f(WIDE.base_y + 8), k),
                                   _mm256_permutevar8x32_ps(load_f(WIDE.base_y), k));
  const __m256 dot = _mm256_add_ps(_mm256_mul_ps(gx, dx), _mm256_mul_ps(gy, dy));
  return _mm256_xor_ps(dot, _mm256_castsi256_ps(two));
}

// The second stage: the eight results in point order.
// N groups at once, vertex by vertex, so that the groups' chains sit side by
// side in the processor's queues.
template <int N>
VESK_AVX2 __attribute__((always_inline)) inline void finish_groups(const LocatedEight* p,
                                                                  const HashedEight* hashed,
                                                                  __m256* out) {
  const __m256 r2 = load_f(WIDE.radius);
  __m256 a0[N], sum[N];
  for (int n = 0; n < N; ++n) {
    a0[n] = _mm256_sub_ps(_mm256_sub_ps(r2, _mm256_mul_ps(p[n].dx0, p[n].dx0)),
                          _mm256_mul_ps(p[n].dy0, p[n].dy0));
    sum[n] = _mm256_mul_ps(vertex_weight8(a0[n]),
                           hashed_gradient_dot8(hashed[n].bits[0], p[n].dx0, p[n].dy0));
  }
  for (int n = 0; n < N; ++n) {
    const __m256 a1 = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(load_f(WIDE.slope), p[n].t), load_f(WIDE.offset)), a0[n]);
    const __m256 diagonal = load_f(WIDE.diagonal);
    sum[n] = _mm256_add_ps(
        _mm256_mul_ps(vertex_weight8(a1),
                      hashed_gradient_dot8(hashed[n].bits[1], _mm256_sub_ps(p[n].dx0, diagonal),
                                           _mm256_sub_ps(p[n].dy0, diagonal))),
        sum[n]);
  }
  for (int n = 0; n < N; ++n) {
    const __m256 above = _mm256_cmp_ps(p[n].dy0, p[n].dx0, _CMP_GT_OQ);
    const __m256 small = load_f(WIDE.small_step);
    const __m256 large = load_f(WIDE.large_step);
    const __m256 dx2 = _mm256_add_ps(p[n].dx0, select_by_sign(above, small, large));
    const __m256 dy2 = _mm256_add_ps(p[n].dy0, select_by_sign(above, large, small));
    const __m256 a2 =
        _mm256_sub_ps(_mm256_sub_ps(r2, _mm256_mul_ps(dx2, dx2)), _mm256_mul_ps(dy2, dy2));
    const __m256 c2 =
        _mm256_mul_ps(vertex_weight8(a2), hashed_gradient_dot8(hashed[n].bits[2], dx2, dy2));
    out[n] = point_order(_mm256_add_ps(c2, sum[n]));
  }
}

// A block of groups at a time, stage by stage: the first stage of every
// group, then the hashes, then the sums two groups at a time. Each stage's
// loop is short and its groups independent, so the processor runs several
// groups' chains at once, and one group's values fit in the registers.
constexpr size_t BLOCK_GROUPS = 8;

struct LocatedBlock {
  LocatedEight group[BLOCK_GROUPS];
  size_t groups;
  unsigned outside;  // bit g: group g has a point out of range
};

VESK_AVX2 __attribute__((always_inline)) inline void locate_block(const double* x, const double* y,
                                                                 size_t groups, LocatedBlock& b) {
  b.groups = groups;
  b.outside = 0;
  size_t g = 0;
  for (; g + 2 <= groups; g += 2) b.outside |= locate_groups<2>(&x[8 * g], &y[8 * g], &b.group[g]) << g;
  if (g < groups) b.outside |= locate_groups<1>(&x[8 * g], &y[8 * g], &b.group[g]) << g;
}

// The block's results for one seed; groups out of range redone the plain way.
VESK_AVX2 __attribute__((always_inline)) inline void sum_block(const LocatedBlock& b, int64_t seed,
                                                              const double* x, const double* y,
                                                              float* out) {
  const __m256i s = _mm256_set1_epi64x(seed);
  HashedEight hashed[BLOCK_GROUPS];
  for (size_t g = 0; g < b.groups; ++g) hash_group(b.group[g], s, hashed[g]);
  size_t g = 0;
  for (; g + 2 <= b.groups; g += 2) {
    __m256 sums[2];
    finish_groups<2>(&b.group[g], &hashed[g], sums);
    store_eight(sums[0], seed, &x[8 * g], &y[8 * g], &out[8 * g]);
    store_eight(sums[1], seed, &x[8 * g + 8], &y[8 * g + 8], &out[8 * g + 8]);
  }
  if (g < b.groups) {
    __m256 sum;
    finish_groups<1>(&b.group[g], &hashed[g], &sum);
    store_eight(sum, seed, &x[8 * g], &y[8 * g], &out[8 * g]);
  }
  for (unsigned outside = b.outside; outside != 0; outside &= outside - 1) {
    const size_t at = 8 * static_cast<size_t>(__builtin_ctz(outside));
    noise_points_plain(seed, &x[at], &y[at], &out[at], 8);
  }
}

// The last points of a batch, fewer than eight, as one group: copied and
// padded with the last of them, whose results are dropped.
struct PaddedGroup {
  double x[8], y[8];
  float out[8];
  size_t count;
};

inline void pad_group(const double* x, const double* y, size_t count, PaddedGroup& g) {
  g.count = count;
  for (size_t j = 0; j < 8; ++j) {
    g.x[j] = x[std::min(j, count - 1)];
    g.y[j] = y[std::min(j, count - 1)];
  }
}

VESK_AVX2 void noise_points_avx2(int64_t seed, const double* x, const double* y, float* out,
                                 size_t n) {
  size_t k = 0;
  while (k + 8 <= n) {
    LocatedBlock b;
    locate_block(&x[k], &y[k], std::min(BLOCK_GROUPS, (n - k) / 8), b);
    sum_block(b, seed, &x[k], &y[k], &out[k]);
    k += 8 * b.groups;
  }
  if (k == n) return;
  PaddedGroup rest;
  pad_group(&x[k], &y[k], n - k, rest);
  LocatedBlock b;
  locate_block(rest.x, rest.y, 1, b);
  sum_block(b, seed, rest.x, rest.y, rest.out);
  std::copy_n(rest.out, rest.count, &out[k]);
}

// Several seeds: each block located once, then summed seed by seed.
VESK_AVX2 void noise_points_seeds_avx2(const int64_t* seeds, size_t count, const double* x,
                                       const double* y, float* out, size_t n) {
  size_t k = 0;
  while (k + 8 <= n) {
    LocatedBlock b;
    locate_block(&x[k], &y[k], std::min(BLOCK_GROUPS, (n - k) / 8), b);
    for (size_t s = 0; s < count; ++s) sum_block(b, seeds[s], &x[k], &y[k], &out[s * n + k]);
    k += 8 * b.groups;
  }
  if (k == n) return;
  PaddedGroup rest;
  pad_group(&x[k], &y[k], n - k, rest);
  LocatedBlock b;
  locate_block(rest.x, rest.y, 1, b);
  for (size_t s = 0; s < count; ++s) {
    sum_block(b, seeds[s], rest.x, rest.y, rest.out);
    std::copy_n(rest.out, rest.count, &out[s * n + k]);
  }
}

#endif  // VESK_NOISE_X86_LANES

// --- Choosing the lanes ---------------------------------------------------------

using PointsFunction = void (*)(int64_t, const double*, const double*, float*, size_t);

PointsFunction points_function(NoiseLanes lanes) {
  switch (lanes) {
#if defined(VESK_NOISE_X86_LANES)
    case NoiseLanes::AVX2: return noise_points_avx2;
    case NoiseLanes::SSE2: return noise_points_sse2;
#endif
    default: return noise_points_plain;
  }
}

NoiseLanes widest_lanes() {
  for (NoiseLanes lanes : {NoiseLanes::AVX2, NoiseLanes::SSE2}) {
    if (noise_internal::lanes_supported(lanes)) return lanes;
  }
  return NoiseLanes::PLAIN;
}

NoiseLanes lanes_from_environment() {
  NoiseLanes lanes = widest_lanes();
  const char* asked = std::getenv("VESK_NOISE_LANES");
  if (asked == nullptr) return lanes;
  const std::pair<const char*, NoiseLanes> names[] = {
      {"plain", NoiseLanes::PLAIN}, {"sse2", NoiseLanes::SSE2}, {"avx2", NoiseLanes::AVX2}};
  for (const auto& [name, value] : names) {
    if (std::strcmp(asked, name) == 0 && noise_internal::lanes_supported(value)) return value;
  }
  return lanes;
}

// The chosen lanes, one past their value; 0 until the first call chooses.
std::atomic<int> chosen_lanes{0};

NoiseLanes current_lanes() {
  int chosen = chosen_lanes.load(std::memory_order_relaxed);
  if (chosen == 0) {
    chosen = static_cast<int>(lanes_from_environment()) + 1;
    chosen_lanes.store(chosen, std::memory_order_relaxed);
  }
  return static_cast<NoiseLanes>(chosen - 1);
}

}  // namespace

bool noise_internal::lanes_supported(NoiseLanes lanes) {
  switch (lanes) {
    case NoiseLanes::PLAIN: return true;
#if defined(VESK_NOISE_X86_LANES)
    case NoiseLanes::SSE2: return true;
    case NoiseLanes::AVX2:
      __builtin_cpu_init();  // harmless when already done; needed before constructors
      return __builtin_cpu_supports("avx2");
#endif
    default: return false;
  }
}

NoiseLanes noise_lanes() { return current_lanes(); }

bool noise_detail::use_noise_lanes(NoiseLanes lanes) {
  if (!noise_internal::lanes_supported(lanes)) return false;
  chosen_lanes.store(static_cast<int>(lanes) + 1, std::memory_order_relaxed);
  return true;
}

void noise_2d_points(int64_t seed, std::span<const double> x, std::span<const double> y,
                     std::span<float> out) {
  size_t n = std::min({x.size(), y.size(), out.size()});
  points_function(current_lanes())(seed, x.data(), y.data(), out.data(), n);
}

void noise_2d_points_seeds(std::span<const int64_t> seeds, std::span<const double> x,
                           std::span<const double> y, std::span<float> out) {
  if (seeds.empty()) return;
  size_t n = std::min({x.size(), y.size(), out.size() / seeds.size()});
#if defined(VESK_NOISE_X86_LANES)
  if (current_lanes() == NoiseLanes::AVX2) {
    noise_points_seeds_avx2(seeds.data(), seeds.size(), x.data(), y.data(), out.data(), n);
    return;
  }
#endif
  for (size_t s = 0; s < seeds.size(); ++s) {
    noise_2d_points(seeds[s], x.first(n), y.first(n), out.subspan(s * n, n));
  }
}
