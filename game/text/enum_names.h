// One table of names per enumeration, which its enum_name overload reads:
// each line pairs a value with its name as written in the code, so the two
// cannot drift apart.
//
//   constexpr EnumName<TileType> TILE_TYPE_NAMES[] = {ENUM_NAME(NOTHING), ...};
//   std::string_view enum_name(TileType t) { return name_in(TILE_TYPE_NAMES, t); }
#pragma once

#include <cstddef>
#include <string_view>

template <class E>
struct EnumName {
  E value;
  std::string_view name;
};

// A value and its spelling; for unscoped enumerations, whose values are
// written without a qualifier.
#define ENUM_NAME(value) {value, #value}

// The name of value in table, or an empty view for a value without one.
template <class E, size_t N>
constexpr std::string_view name_in(const EnumName<E> (&table)[N], E value) {
  for (const EnumName<E>& entry : table) {
    if (entry.value == value) return entry.name;
  }
  return {};
}
