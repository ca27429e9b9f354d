// The terrain's own power function: x^1.5 in binary32, the broad field's
// power in the biome decision, with the same bits on every platform and C
// library.
//
// Every stored world was generated with glibc 2.36's powf(x, 1.5f), which is
// one unit in the last place off x^1.5 rounded to nearest on a few inputs in
// ten thousand. So the function gives glibc's bits wherever the biome step can
// take it, and the correctly rounded result elsewhere:
//
// - The base is 0.5 b + 0.5 of a noise sample b. A sample is the sum of at
//   most three vertex terms a^4 (g . d), with |g| < 99.84 and a = 0.5 - |d|^2
//   > 0; a^4 |d| is at most (4/9)^4 sqrt(2) / 6 < 0.0093 (at |d|^2 = 1/18), so
//   |b| < 2.8 and the base lies in (-0.9, 1.9). Rounding takes samples out of
//   [-1, 1] by a few units, so bases just above 1 and just below 0 occur: the
//   broad sample of tile (4860, 4170) with seed 258151 is -1 - 2^-20.
// - Below 0.5 every base is a multiple of 2^-25: 0.5 b is a binary32, and
//   from 0.25 to 0.5 binary32 values are 2^-25 apart. The function equals
//   glibc on every such multiple and on every binary32 in [0.5, 2): 2^25
//   inputs, all compared with glibc by the tests.
// - A negative base gives the quiet NaN glibc gives on x86-64 (0xFFC00000),
//   on every platform; such a level is never below the Lake threshold.
// - Everywhere else it is x^1.5 correctly rounded.
#pragma once

#include <span>

// x^1.5, as described above.
float power_three_halves(float x);

// out[k] = power_three_halves(x[k]) for every k below the shorter length.
void power_three_halves_many(std::span<const float> x, std::span<float> out);
