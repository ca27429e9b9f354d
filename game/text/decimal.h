// Reading back the integers the formatter writes: a whole number in its one
// signed decimal form, as "%v" prints it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The number, or nothing: "-0", "+1", "01", " 1", "1e3" and values beyond 64
// bits are refused, so each number has one spelling.
std::optional<int64_t> parse_decimal(std::string_view text);
