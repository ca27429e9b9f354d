// The terrain's own x^1.5: every covered input against the exact rounding
// with the table's departures, and against the C library's powf where that
// is glibc 2.36; the departures that tell glibc's bits from the usual
// constructions, pinned.
#include "game/terrain/power.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>
#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

#include "tools/power_table/three_halves_reference.h"

namespace {

namespace table {
#include "game/terrain/power_exceptions.inc"
}

// The C library's powf is compared where it is the one the table holds.
#if defined(__GLIBC__)
const bool LIBC_IS_GLIBC_2_36 = std::string_view(gnu_get_libc_version()) == "2.36";
#else
constexpr bool LIBC_IS_GLIBC_2_36 = false;
#endif

using namespace three_halves_reference;

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

bool listed(const auto& inputs, uint32_t x) {
  return std::binary_search(std::begin(inputs), std::end(inputs), x);
}

// What the table says the result is: the rounded one, or one unit off it.
uint32_t expected_bits(float x) {
  const uint32_t rounded = bits(rounded_three_halves(x));
  if (listed(table::ONE_UNIT_ABOVE, bits(x))) return rounded + 1;
  if (listed(table::ONE_UNIT_BELOW, bits(x))) return rounded - 1;
  return rounded;
}

// Covered inputs from..to (indices), one at a time and in batches of 1 000
// (the batch's own blocks and its tail); reports the first few that differ.
void check_covered(uint32_t from, uint32_t to) {
  constexpr uint32_t BATCH = 1000;
  std::vector<float> x(BATCH), batch(BATCH);
  int reported = 0;
  for (uint32_t start = from; start < to && reported < 5; start += BATCH) {
    const uint32_t m = std::min(BATCH, to - start);
    for (uint32_t k = 0; k < m; ++k) x[k] = covered_input(start + k);
    power_three_halves_many({x.data(), m}, {batch.data(), m});
    for (uint32_t k = 0; k < m; ++k) {
      const uint32_t result = bits(power_three_halves(x[k]));
      const uint32_t expected = expected_bits(x[k]);
      const uint32_t glibc = LIBC_IS_GLIBC_2_36 ? bits(::powf(x[k], 1.5f)) : expected;
      if (result != expected || bits(batch[k]) != result || result != glibc) {
        ADD_FAILURE() << "x = " << std::hexfloat << x[k] << std::hex << ": 0x" << result
                      << ", in a batch 0x" << bits(batch[k]) << ", the table says 0x" << expected
                      << (LIBC_IS_GLIBC_2_36 ? ", glibc 0x" : ", expected 0x") << glibc;
        ++reported;
      }
    }
  }
}

// Four quarters of the 2^25 covered inputs, so that they run side by side.
constexpr uint32_t QUARTER = COVERED_INPUTS / 4;
TEST(PowerThreeHalves, EveryMultipleOfTwoToMinus25BelowAQuarter) { check_covered(0, QUARTER); }
TEST(PowerThreeHalves, EveryMultipleOfTwoToMinus25FromAQuarterToAHalf) {
  check_covered(QUARTER, 2 * QUARTER);
}
TEST(PowerThreeHalves, EveryBinary32FromAHalfToOne) { check_covered(2 * QUARTER, 3 * QUARTER); }
TEST(PowerThreeHalves, EveryBinary32FromOneToTwo) { check_covered(3 * QUARTER, COVERED_INPUTS); }

// Inputs where glibc is one unit off both x^1.5 rounded to nearest and the
// binary32 x * sqrtf(x): a function without the table, or with either of
// those constructions, fails here on every platform.
TEST(PowerThreeHalves, GlibcDeparturesPinned) {
  struct Case { uint32_t x, glibc; };
  const Case cases[] = {
      {0x378E8000u, 0x33965AD5u},  // 0x11D * 2^-24, below a quarter
      {0x3A9DCA00u, 0x382F30BFu},  // one unit below the rounded result
      {0x3E8030E3u, 0x3E00495Cu},  // from a quarter to a half
      {0x3F002EEBu, 0x3EB56884u},  // from a half to one
      {0x3F8030E3u, 0x3F80495Cu},  // above one, where a sample beyond 1 leads
  };
  for (const Case& c : cases) {
    const float x = std::bit_cast<float>(c.x);
    EXPECT_EQ(bits(power_three_halves(x)), c.glibc) << std::hex << c.x;
    EXPECT_NE(bits(rounded_three_halves(x)), c.glibc) << std::hex << c.x;
    EXPECT_NE(bits(x * std::sqrt(x)), c.glibc) << std::hex << c.x;
  }
}

TEST(PowerThreeHalves, ExactPowersAndSpecialBases) {
  struct Case { float x; uint32_t result; const char* why; };
  const Case cases[] = {
      {0.0f, 0x00000000u, "zero"},
      {-0.0f, 0x00000000u, "a negative zero gives a positive one, as powf does"},
      {0.25f, 0x3E000000u, "0.125 exactly"},
      {1.0f, 0x3F800000u, "one"},
      {4.0f, 0x41000000u, "8 exactly, beyond the table"},
      {0.5f, 0x3EB504F3u, "sqrt(2) / 4, the origin's power"},
      {-0x1p-20f, 0xFFC00000u, "a sample just below -1: glibc's NaN on x86-64"},
      {-0.5f, 0xFFC00000u, "any negative base"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(power_three_halves(c.x)), c.result) << c.why;
    float batch = 0.0f;
    power_three_halves_many({&c.x, 1}, {&batch, 1});
    EXPECT_EQ(bits(batch), c.result) << c.why << ", in a batch";
  }
  EXPECT_EQ(bits(power_three_halves(INFINITY)), bits(INFINITY));
  EXPECT_TRUE(std::isnan(power_three_halves(NAN)));
}

// The exact reference itself, on cases decided by hand: exact ties go to the
// even neighbour. (257/512)^2 has the power 257^3 / 2^27, half-way between
// two binary32 values.
TEST(PowerThreeHalves, ReferenceRoundsExactly) {
  const float tie = std::ldexp(257.0f * 257.0f, -18);
  const float below = std::ldexp(16974592.0f, -27);  // 257^3 = 16974593: the even neighbour
  EXPECT_TRUE(is_rounded_three_halves(tie, below));
  EXPECT_FALSE(is_rounded_three_halves(tie, std::nextafter(below, INFINITY)));
  EXPECT_TRUE(is_rounded_three_halves(0.25f, 0.125f));
  EXPECT_FALSE(is_rounded_three_halves(0.25f, std::nextafter(0.125f, 1.0f)));
  EXPECT_TRUE(is_rounded_three_halves(0x1p-149f, 0.0f));  // far below the smallest subnormal
}

}  // namespace
