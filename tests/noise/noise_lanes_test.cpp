// Every lane path the processor has, forced one at a time, against the plain
// evaluation: bit for bit on a few hundred thousand points that include the
// edge cases of each path, and the chunks generation builds from them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "game/terrain/generation.h"
#include "noise/noise.h"
#include "tests/support/test_support.h"

// gtest prints a parameter through this.
void PrintTo(NoiseLanes lanes, std::ostream* os);

namespace {

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

const char* name_of(NoiseLanes lanes) {
  switch (lanes) {
    case NoiseLanes::PLAIN: return "plain";
    case NoiseLanes::SSE2: return "sse2";
    case NoiseLanes::AVX2: return "avx2";
  }
  return "?";
}

// (x, y) with y = -x skews to exactly (x, -x): x + y is zero, so is the skew.
// (v, v) skews onto the diagonal, xs == ys.
struct Points {
  std::vector<double> x, y;
  void add(double a, double b) {
    x.push_back(a);
    y.push_back(b);
  }
};

// The edge cases, each as an unskewed input pair.
Points edge_points() {
  Points p;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Signed zeros, alone and on the diagonal.
  for (double a : {0.0, -0.0})
    for (double b : {0.0, -0.0}) p.add(a, b);
  // Whole skewed coordinates (zero results, signed) and half-way ones.
  for (int64_t n = -40; n <= 40; ++n) {
    p.add(static_cast<double>(n), static_cast<double>(-n));
    p.add(static_cast<double>(n) + 0.5, -(static_cast<double>(n) + 0.5));
  }
  // Fractions so close below a whole number that they round to one in
  // binary64 or in binary32.
  for (double tiny : {1e-300, 0x1p-60, 0x1p-54, 0x1p-30, 0x1p-26, 0x1p-25, 1e-9}) {
    for (double whole : {0.0, 1.0, -3.0, 1e6, -0x1p30}) {
      double v = whole - tiny * (whole < 0 ? -whole : 1.0);
      p.add(v, -v);
      p.add(-v, v);
      p.add(-tiny, -tiny);  // the diagonal just below zero
    }
  }
  // The diagonal at every magnitude.
  for (double v : {0.3, -0.3, 17.25, -1234.5678, 3e8, -3e8, 1e12})
    p.add(v, v);
  // Where the lanes hand over: 2^31 (four SSE2 lanes, and one seed's eight
  // AVX2 lanes, whose floors are 32-bit), 2^51 (the AVX2 lanes of several
  // seeds and the per-sample floor), 2^63 (the integer floor), and beyond.
  for (double edge : {0x1p31, 0x1p51, 0x1p52, 0x1p63}) {
    for (double d : {-2.5, -1.5, -1.0, -0.5, -0x1p-20, 0.0, 0.5, 1.0, 1.5, 3.5}) {
      double v = edge + d * (edge >= 0x1p52 ? edge * 0x1p-50 : 1.0);
      p.add(v, -v);
      p.add(-v, v);
      p.add(v, 0.25 - v);
    }
  }
  for (double huge : {1e300, -1e300, inf, -inf, nan}) {
    p.add(huge, 0.25);
    p.add(0.25, huge);
  }
  return p;
}

// The edge cases scattered among random points of every magnitude, so that
// each falls at every position of a block of eight.
Points test_points() {
  const Points edges = edge_points();
  Points p;
  uint64_t state = 2026;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state;
  };
  const double magnitudes[] = {1.0, 40.0, 1e5, 3e8, 2.5e9, 1e12, 1e15, 3e15, 6e15, 4e18};
  size_t e = 0;
  for (int k = 0; k < 210000; ++k) {
    if (k % 7 == 3) {
      p.add(edges.x[e % edges.x.size()], edges.y[e % edges.y.size()]);
      ++e;
      continue;
    }
    double m = magnitudes[(k / 16) % std::size(magnitudes)];
    p.add((static_cast<double>(static_cast<int64_t>(next())) * 0x1p-63) * m,
          (static_cast<double>(static_cast<int64_t>(next())) * 0x1p-63) * m);
  }
  return p;
}

const int64_t SEEDS[] = {0, -1, 10172020, INT64_MAX, INT64_MIN};

class EachLanes : public testing::TestWithParam<NoiseLanes> {
 protected:
  void SetUp() override {
    before_ = noise_lanes();
    if (!noise_detail::use_noise_lanes(GetParam())) {
      GTEST_SKIP() << "this processor has no " << name_of(GetParam()) << " lanes";
    }
    ASSERT_EQ(noise_lanes(), GetParam());
  }
  void TearDown() override { noise_detail::use_noise_lanes(before_); }

 private:
  NoiseLanes before_ = NoiseLanes::PLAIN;
};

TEST_P(EachLanes, PointsMatchNoise2dBitForBit) {
  static const Points points = test_points();
  ASSERT_GE(points.x.size(), 200000u);
  std::vector<float> out(points.x.size());
  for (int64_t seed : SEEDS) {
    noise_2d_points(seed, points.x, points.y, out);
    for (size_t k = 0; k < out.size(); ++k) {
      ASSERT_EQ(bits(out[k]), bits(noise_2d(seed, points.x[k], points.y[k])))
          << "seed " << seed << " at " << points.x[k] << ", " << points.y[k] << " (point " << k << ")";
    }
  }
}

// Every length from 0 to 40, from every start within a block: the tails the
// lanes leave (a padded group with AVX2, narrower lanes with SSE2).
TEST_P(EachLanes, AnyLengthAndStart) {
  const Points edges = edge_points();
  for (size_t start = 0; start < 8; ++start) {
    for (size_t n = 0; n <= 40 && start + n <= edges.x.size(); ++n) {
      std::vector<float> out(n + 1, 7.0f);
      noise_2d_points(-5, {edges.x.data() + start, n}, {edges.y.data() + start, n}, {out.data(), n});
      for (size_t k = 0; k < n; ++k) {
        ASSERT_EQ(bits(out[k]), bits(noise_2d(-5, edges.x[start + k], edges.y[start + k])))
            << "start " << start << ", length " << n << ", point " << k;
      }
      EXPECT_EQ(out[n], 7.0f) << "wrote past the end: start " << start << ", length " << n;
    }
  }
}

// Several seeds at the same points (the regional fields), laid out seed by
// seed; the edge points bring zero results and every hand-over.
TEST_P(EachLanes, SeveralSeedsMatchOneByOne) {
  const Points edges = edge_points();
  const int64_t seeds[] = {10172020 + 10000, 10172020 + 20000, INT64_MIN, -1};
  const size_t n = edges.x.size();
  std::vector<float> out(4 * n + 1, 7.0f);
  noise_2d_points_seeds(seeds, edges.x, edges.y, {out.data(), 4 * n});
  for (size_t s = 0; s < 4; ++s) {
    for (size_t k = 0; k < n; ++k) {
      ASSERT_EQ(bits(out[s * n + k]), bits(noise_2d(seeds[s], edges.x[k], edges.y[k])))
          << "seed " << seeds[s] << " at " << edges.x[k] << ", " << edges.y[k];
    }
  }
  EXPECT_EQ(out[4 * n], 7.0f);
  // Room for fewer points than given: only as many as fit for every seed.
  std::vector<float> small(2 * 5 + 1, 7.0f);
  noise_2d_points_seeds({seeds, 2}, edges.x, edges.y, {small.data(), 2 * 5});
  for (size_t s = 0; s < 2; ++s)
    for (size_t k = 0; k < 5; ++k)
      EXPECT_EQ(bits(small[s * 5 + k]), bits(noise_2d(seeds[s], edges.x[k], edges.y[k])));
  EXPECT_EQ(small[10], 7.0f);
}

// The chunks these lanes build are the chunks the plain path builds, near
// spawn, far away and at the ends of the grid.
TEST_P(EachLanes, ChunksMatchThePlainPath) {
  struct Case { int64_t x, y, seed; };
  const Case cases[] = {
      {0, 0, 10172020},         {-1, -1, 10172020},         {3, -7, 10172020},
      {-59, -41, 0},            {50000000, -50000000, -1},  {INT32_MAX, INT32_MIN, 10172020},
      {INT32_MIN, INT32_MAX, INT64_MIN}, {INT64_MAX / 32, INT64_MIN / 32, 5}, {INT64_MAX, INT64_MIN, INT64_MAX},
  };
  std::vector<Chunk> fast;
  for (const Case& c : cases) fast.push_back(generate_chunk(c.x, c.y, c.seed));
  ASSERT_TRUE(noise_detail::use_noise_lanes(NoiseLanes::PLAIN));
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    EXPECT_TRUE(same_chunk(fast[n], generate_chunk(c.x, c.y, c.seed)))
        << "chunk " << c.x << " " << c.y << " seed " << c.seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Lanes, EachLanes,
                         testing::Values(NoiseLanes::PLAIN, NoiseLanes::SSE2, NoiseLanes::AVX2),
                         [](const testing::TestParamInfo<NoiseLanes>& info) {
                           return std::string(name_of(info.param));
                         });

// The single-sample evaluations against the plain one on the skewed points:
// the branch-free scalar form (noise_2d without SSE2) and noise_2d's own.
TEST(SingleSample, EveryFormMatchesThePlainOne) {
  static const Points points = test_points();
  for (int64_t seed : SEEDS) {
    for (size_t k = 0; k < points.x.size(); k += 3) {
      double s = (points.x[k] + points.y[k]) * noise_constants::SKEW;
      double xs = points.x[k] + s, ys = points.y[k] + s;
      uint32_t plain = bits(noise_detail::plain_noise_2d_unskewed_base(seed, xs, ys));
      ASSERT_EQ(bits(noise_detail::branch_free_noise_2d_unskewed_base(seed, xs, ys)), plain)
          << "branch-free, seed " << seed << " at " << xs << ", " << ys;
      ASSERT_EQ(bits(noise_detail::_internal_noise_2d_unskewed_base(seed, xs, ys)), plain)
          << "noise_2d, seed " << seed << " at " << xs << ", " << ys;
    }
  }
}

TEST(NoiseLanesChoice, PlainIsAlwaysThereAndUnsupportedLanesChangeNothing) {
  const NoiseLanes before = noise_lanes();
  EXPECT_TRUE(noise_detail::use_noise_lanes(NoiseLanes::PLAIN));
  EXPECT_EQ(noise_lanes(), NoiseLanes::PLAIN);
  EXPECT_FALSE(noise_detail::use_noise_lanes(static_cast<NoiseLanes>(7)));
  EXPECT_EQ(noise_lanes(), NoiseLanes::PLAIN);
  noise_detail::use_noise_lanes(before);
}

}  // namespace

void PrintTo(NoiseLanes lanes, std::ostream* os) { *os << name_of(lanes); }
