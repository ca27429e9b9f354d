/*
 * Checks the spelling by hand, then lets from_chars convert and judge the range.
 */
#include "game/text/decimal.h"

#include <charconv>

std::optional<int64_t> parse_decimal(std::string_view text) {
  std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // A lone "0" passes; "01" fails on its length, "-0" on its sign.
  if (digits[0] == '0' && (digits.size() > 1 || text.size() > 1)) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 9223372036854775808 has 19 digits, so only from_chars refuses it, as out of range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}
