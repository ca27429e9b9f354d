// The integers the formatter writes, read back: one spelling per number.
#include "game/text/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(StrictNumbers, OnlyTheOneDecimalFormIsANumber) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  // Each limit is tested with its neighbour: INT64_MAX parses and one more gives nullopt, and the
  // same holds for INT64_MIN and one less, so a parser that let the value wrap would fail here.
  const Case cases[] = {
      {"0", 0},
      {"7", 7},
      {"-7", -7},
      {"10172020", 10172020},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"-0", std::nullopt},
      {"+1", std::nullopt},
      {"01", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
      {std::string_view("1\0", 2).data(), 1},  // a C string: the NUL ends it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_decimal(c.text), c.value) << '"' << c.text << '"';
  }
  // A view of length 2 keeps the NUL as a second character, which is no digit, so the whole text
  // is refused.
  EXPECT_EQ(parse_decimal(std::string_view("1\0", 2)), std::nullopt);
}
