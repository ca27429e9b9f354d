#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "noise/noise.h"

namespace {

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// The patterns are the binary64 expressions in u, each rounded once.
TEST(NoiseConstants, DeriveFromTheUnskewFactor) {
  using namespace noise_constants;
  const double u = -0.21132486540518713;
  EXPECT_EQ(bits(static_cast<float>(u)), bits(UNSKEW));
  EXPECT_EQ(bits(static_cast<float>(2 * (1 + 2 * u) * (1 / u + 2))), bits(SECOND_VERTEX_SLOPE));
  EXPECT_EQ(bits(static_cast<float>(-2 * (1 + 2 * u) * (1 + 2 * u))), bits(SECOND_VERTEX_OFFSET));
  EXPECT_EQ(bits(static_cast<float>(1 + 2 * u)), bits(DIAGONAL_STEP));
  EXPECT_EQ(bits(static_cast<float>(-u)), bits(SMALL_STEP));
  EXPECT_EQ(bits(static_cast<float>(-(1 + u))), bits(LARGE_STEP));
}

TEST(NoiseConstants, SkewIsTheDecimalNotTheClosedForm) {
  using noise_constants::SKEW;
  EXPECT_EQ(std::bit_cast<uint64_t>(SKEW), 0x3FD76CF5D0B0995Bull);
  EXPECT_EQ(std::bit_cast<uint64_t>((std::sqrt(3.0) - 1) / 2), 0x3FD76CF5D0B09954ull);
  EXPECT_EQ(noise_constants::PRIME_X, 0x5205402B9270C86Full);
  EXPECT_EQ(noise_constants::PRIME_Y, 0x598CD327003817B5ull);
  EXPECT_EQ(noise_constants::HASH_MULTIPLIER, 0x53A3F72DEEC546F5ull);
}

TEST(Gradients, HoldExactlySixMagnitudes) {
  std::set<uint32_t> magnitudes;
  for (float g : GRADIENTS_2D) magnitudes.insert(bits(std::fabs(g)));
  EXPECT_EQ(magnitudes, (std::set<uint32_t>{0x4150804Du, 0x4218D2DAu, 0x42731B78u, 0x429E696Cu,
                                            0x42B87975u, 0x42C5F72Au}));
}

TEST(Gradients, TellingRows) {
  const float m7 = 13.0313234f, m22 = 38.2059097f, m67 = 92.2372208f, m82 = 98.9827423f;
  struct Row { int k; float x, y; };
  const Row rows[] = {
      {0, m22, m67}, {1, m67, m22}, {2, m67, -m22}, {8, m7, m82}, {11, m82, m7},
      {23, -m7, m82}, {24, m22, m67}, {127, -m22, m67}, {7, -m22, m67},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(bits(GRADIENTS_2D[2 * r.k]), bits(r.x)) << "vector " << r.k;
    EXPECT_EQ(bits(GRADIENTS_2D[2 * r.k + 1]), bits(r.y)) << "vector " << r.k;
  }
  for (int k = 0; k < 128; ++k) {
    EXPECT_EQ(GRADIENTS_2D[2 * k], GRADIENTS_2D[2 * (k % 24)]) << "vector " << k;
    EXPECT_EQ(GRADIENTS_2D[2 * k + 1], GRADIENTS_2D[2 * (k % 24) + 1]) << "vector " << k;
  }
}

// Each component is cos or sin rounded to binary32, divided in binary64,
// rounded again; rounding the exact quotient once moves three magnitudes.
TEST(Gradients, FollowFromTheAnglesWithTwoRoundings) {
  const double angles[24] = {67.5,  22.5,   -22.5,  -67.5,  -112.5, -157.5, 157.5,  112.5,
                             82.5,  52.5,   37.5,   7.5,    -7.5,   -37.5,  -52.5,  -82.5,
                             -97.5, -127.5, -142.5, -172.5, 172.5,  142.5,  127.5,  97.5};
  const double pi = 3.14159265358979323846;
  int single_rounding_differs = 0;
  for (int k = 0; k < 24; ++k) {
    double theta = angles[k] * pi / 180.0;
    double c = std::cos(theta), s = std::sin(theta);
    float x = static_cast<float>(static_cast<double>(static_cast<float>(c)) / 0.01001634121365712);
    float y = static_cast<float>(static_cast<double>(static_cast<float>(s)) / 0.01001634121365712);
    EXPECT_EQ(bits(GRADIENTS_2D[2 * k]), bits(x)) << "direction " << k;
    EXPECT_EQ(bits(GRADIENTS_2D[2 * k + 1]), bits(y)) << "direction " << k;
    if (static_cast<float>(c / 0.01001634121365712) != x) ++single_rounding_differs;
  }
  EXPECT_GT(single_rounding_differs, 0);
}

TEST(FastFloor, RoundsDown) {
  struct Case { double x; int64_t floor; };
  const Case cases[] = {
      {-0.5, -1}, {-1.0, -1}, {-0.0, 0}, {2.0, 2}, {0.75, 0}, {-0.25, -1},
      {-1e-300, -1}, {123456789.999, 123456789}, {-4503599627370495.5, -4503599627370496},
      {9.2e18, 9200000000000000000}, {-9.2e18, -9200000000000000000},
  };
  for (const Case& c : cases) EXPECT_EQ(fast_floor(c.x), c.floor) << c.x;
}

TEST(FastFloor, SaturatesOutsideTheInt64Range) {
  EXPECT_EQ(fast_floor(1e19), INT64_MAX);
  EXPECT_EQ(fast_floor(-1e19), INT64_MIN);
  EXPECT_EQ(fast_floor(INFINITY), INT64_MAX);
  EXPECT_EQ(fast_floor(-INFINITY), INT64_MIN);
  EXPECT_EQ(fast_floor(NAN), 0);
}

// The index is (h ^ (h >> 58)) & 0xFE with an arithmetic shift; for a negative
// h the copied sign bits change bits 6 and 7, so a logical shift would pick
// vector 65 instead of 33, 71 instead of 39, 35 instead of 67.
TEST(Grad2d, PicksTheGradientThroughTheArithmeticShift) {
  struct Case { int64_t seed, hx, hy; int vector; };
  const Case cases[] = {
      {0, 6, 0, 33}, {0, 0, 6, 33}, {5, 3, 0, 33}, {0, 8, 0, 39},
      {0, 12, 0, 67}, {0, 1, 0, 112}, {0, 4, 0, 99},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grad_2d(c.seed, c.hx, c.hy, 1.0f, 0.0f), GRADIENTS_2D[2 * c.vector]) << c.hx;
    EXPECT_EQ(grad_2d(c.seed, c.hx, c.hy, 0.0f, 1.0f), GRADIENTS_2D[2 * c.vector + 1]) << c.hx;
  }
  EXPECT_EQ(bits(grad_2d(0, 3, 0, 0.25f, -0.5f)), 0x4238EF25u);
}

TEST(Noise2d, IsZeroAtTheOriginForEverySeed) {
  for (int64_t seed : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{10172020}, INT64_MAX, INT64_MIN,
                       int64_t{-123456789012345}}) {
    EXPECT_EQ(noise_2d(seed, 0.0, 0.0), 0.0f) << seed;
  }
  // Some seeds give a negative zero; it still compares equal to zero.
  EXPECT_TRUE(std::signbit(noise_2d(-1, 0.0, 0.0)));
}

TEST(Noise2d, IsZeroWhereTheSkewedCoordinatesAreWhole) {
  for (int64_t seed : {int64_t{0}, int64_t{-9}, int64_t{10172020}, INT64_MIN}) {
    for (double xs : {-3.0, 0.0, 5.0, 1e9})
      for (double ys : {-2.0, 7.0, -4e8})
        EXPECT_EQ(noise_detail::_internal_noise_2d_unskewed_base(seed, xs, ys), 0.0f)
            << seed << " " << xs << " " << ys;
  }
}

// Values cross-checked against an independent implementation. Each rounding
// trap (the closed-form skew, one gradient rounding, the second-vertex
// grouping, a logical shift, truncation for floor, binary32 coordinates,
// a*a*a*a) changes several of these.
TEST(Noise2d, PinnedValues) {
  struct Case { int64_t seed; double x, y; uint32_t pattern; };
  const Case cases[] = {
      {10172020, -0.352, -0.698, 0x3F671315u},
      {0, 15.093, -42.756, 0x3EF598EBu},
      {-1, 2152.92, -8058.665, 0x3E43EC28u},
      {INT64_MAX, -1768004.301, 29742.933, 0xBF50D071u},
      {INT64_MIN, -370003473.246, -53083453.07, 0xBEE9311Bu},
      {1, -0.86, -0.819, 0xBF6E3500u},
      {10172020, -7.548, 32.685, 0xBF0A03ACu},
      {0, -22571.882, -16605.662, 0xBF26438Eu},
      {-1, 509732.89, 1790835.77, 0x3EC87072u},
      {INT64_MAX, 61682358.894, -82655620.279, 0x3F4EE137u},
      {INT64_MIN, 0.953, -0.907, 0x3E842CF7u},
      {1, 35.847, -21.039, 0x3F714FDDu},
      {10172020, -21344.695, -22932.466, 0x3F6589E4u},
      {0, -766072.704, 1264505.436, 0xBF02EF79u},
      {-1, -255418896.061, 65280130.93, 0xBF1DB6A8u},
      {INT64_MAX, 0.278, -0.255, 0xBE667DB8u},
      {INT64_MIN, 4.774, -43.721, 0x3F4C0FDEu},
      {1, -26423.93, -17642.477, 0x3EB15B94u},
      {10172020, 721599.893, -289630.777, 0xBE925573u},
      {0, -148682263.699, 68449490.806, 0x3EA5FF70u},
      {-1, -0.094, -0.4, 0x3F4B79E3u},
      {INT64_MAX, 29.438, 19.899, 0xBF6A7EF2u},
      {INT64_MIN, -15354.209, 4465.423, 0x3ED23228u},
      {1, 100786.015, 1500549.982, 0x3F32C53Cu},
      {10172020, 183556231.551, -169649788.088, 0x3F690194u},
      {0, 0.96, -0.764, 0x3E6DAF3Eu},
      {-1, -8.188, 25.714, 0x3EBCDD22u},
      {INT64_MAX, -20880.928, -662.214, 0xBF067FE0u},
      {INT64_MIN, -1843170.972, 672863.426, 0x3EC3484Du},
      {1, 211656692.97, 58420752.222, 0x3F3FFDE7u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(noise_2d(c.seed, c.x, c.y)), c.pattern) << c.seed << " " << c.x << " " << c.y;
    // Same arguments, same bits, however often and in whatever order.
    EXPECT_EQ(bits(noise_2d(c.seed, c.x, c.y)), c.pattern);
  }
}

// On skewed coordinates: xs = -0.25 has base -1 and fraction 0.75 (floor,
// not truncation); xs == ys is the diagonal, where dy0 == dx0.
TEST(Noise2d, PinnedValuesOnSkewedCoordinates) {
  struct Case { int64_t seed; double xs, ys; uint32_t pattern; };
  const Case cases[] = {
      {10172020, -0.25, 0.25, 0x3F28C8CDu},
      {5, -0.25, -0.25, 0x3F3A7002u},
      {3, 0.3, 0.3, 0xBF2FB2A3u},
      {-9, 3.0, -2.0, 0x80000000u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(noise_detail::_internal_noise_2d_unskewed_base(c.seed, c.xs, c.ys)), c.pattern)
        << c.seed << " " << c.xs << " " << c.ys;
  }
}

// The branch-free evaluation against the step-by-step one, bit for bit,
// signed zeros included: random points at every magnitude, whole skewed
// coordinates (zero results), tile positions at the terrain's scales, and
// coordinates beyond the int64 range.
TEST(Noise2d, FastFormMatchesThePlainForm) {
  using noise_detail::_internal_noise_2d_unskewed_base;
  using noise_detail::plain_noise_2d_unskewed_base;
  auto check = [](int64_t seed, double xs, double ys) {
    ASSERT_EQ(bits(_internal_noise_2d_unskewed_base(seed, xs, ys)),
              bits(plain_noise_2d_unskewed_base(seed, xs, ys)))
        << seed << " " << xs << " " << ys;
  };
  uint64_t state = 7;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state;
  };
  const double magnitudes[] = {1.0, 40.0, 1e5, 3e8, 1e12, 4e18};
  for (int k = 0; k < 300000; ++k) {
    double m = magnitudes[k % 6];
    double xs = (static_cast<double>(static_cast<int64_t>(next())) * 0x1p-63) * m;
    double ys = (static_cast<double>(static_cast<int64_t>(next())) * 0x1p-63) * m;
    check(static_cast<int64_t>(next()), xs, ys);
  }
  for (int64_t seed = -300; seed < 300; ++seed) {
    check(seed, static_cast<double>(seed % 7), static_cast<double>(seed % 5));
    check(seed, 0.5, 0.5);
  }
  for (int64_t x = -64; x < 64; ++x) {
    for (int64_t y = -64; y < 64; ++y) {
      for (double scale : {0.0008, 0.007, 0.025, 0.07, 0.2}) {
        double s = (static_cast<double>(x) * scale + static_cast<double>(y) * scale) *
                   noise_constants::SKEW;
        check(x * y, static_cast<double>(x) * scale + s, static_cast<double>(y) * scale + s);
      }
    }
  }
  // The edges of the fast floor, which works below 2^51: whole numbers and
  // fractions just inside and outside the limit, and negative fractions so
  // small that the fraction rounds up to one.
  const double edges[] = {0x1p51,         -0x1p51,        0x1p51 - 0.5,  -0x1p51 + 0.5,
                          0x1p51 + 1.0,   -0x1p51 - 1.0,  0x1p50 + 0.25, -0x1p50 - 0.75,
                          0x1p52 + 2.0,   -0x1p52 - 2.0,  -0x1p-60,      -0x1p-30,
                          -0.0,           0.5,            -0.5,          -1.5};
  for (double a : edges) {
    for (double b : edges) check(-5, a, b);
    check(77, a, 0.3);
    check(77, 0.3, a);
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (double huge : {0x1p63, -0x1p63, 1e300, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    check(3, huge, 0.25);
    check(3, 0.25, huge);
  }
}

TEST(Noise2d, SeveralSeedsAtOnceMatchOneByOne) {
  const int64_t seeds[] = {0, -1, 10172020, INT64_MAX, INT64_MIN, 10000, 20000, 30000};
  const double points[][2] = {{0.0, 0.0},    {0.3, -0.7},      {-1234.56, 789.01},
                              {3.5e8, -2e8}, {1e19, 3.0},       {-0x1p63, -0x1p63},
                              {0.5, 0.5},    {-0.25 - 0.5 * noise_constants::SKEW, 0.0}};
  for (const auto& p : points) {
    float out[8];
    noise_2d_seeds(seeds, p[0], p[1], out);
    for (int k = 0; k < 8; ++k)
      EXPECT_EQ(bits(out[k]), bits(noise_2d(seeds[k], p[0], p[1]))) << p[0] << " " << p[1] << " " << seeds[k];
  }
}

// The four-lane evaluation against noise_2d, bit for bit: random points at
// every magnitude (including beyond the packed int32 range), lattice points
// with their signed zeros, and a length that is not a multiple of four.
TEST(Noise2d, ManyPointsMatchOneByOne) {
  uint64_t state = 11;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state;
  };
  const double magnitudes[] = {1.0, 40.0, 1e5, 3e8, 1.5e9, 1e12};
  std::vector<double> xs, ys;
  for (int k = 0; k < 200003; ++k) {
    double m = magnitudes[(k / 8) % 6];
    if (k % 97 == 0) {  // a lattice point: a zero result
      xs.push_back(0.0);
      ys.push_back(0.0);
      continue;
    }
    xs.push_back((static_cast<double>(static_cast<int64_t>(next())) * 0x1p-63) * m);
    ys.push_back((static_cast<double>(static_cast<int64_t>(next())) * 0x1p-63) * m);
  }
  std::vector<float> out(xs.size());
  for (int64_t seed : {int64_t{-1}, int64_t{10172020}, INT64_MIN}) {
    noise_2d_points(seed, xs, ys, out);
    for (size_t k = 0; k < xs.size(); ++k)
      ASSERT_EQ(bits(out[k]), bits(noise_2d(seed, xs[k], ys[k]))) << seed << " " << xs[k] << " " << ys[k];
  }
}

TEST(Noise2d, StaysWithinMinusOneToOne) {
  uint64_t state = 1;
  for (int k = 0; k < 20000; ++k) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    double x = static_cast<double>(static_cast<int32_t>(state >> 32)) * 0.01;
    double y = static_cast<double>(static_cast<int32_t>(state)) * 0.003;
    float v = noise_2d(static_cast<int64_t>(state), x, y);
    ASSERT_LE(std::fabs(v), 1.0f) << x << " " << y;
  }
}

}  // namespace
