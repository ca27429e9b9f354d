// The explorer's JSON answers, written by hand: every value is a string, a
// number, a boolean or an object built here, so a small writer suffices.
// 64-bit values go out as decimal strings, which JavaScript reads exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "game/tiles/tile.h"

// text as a JSON string, quotes and control characters escaped.
std::string json_string(std::string_view text);
// "#rrggbb".
std::string json_colour(Color c);

// An object written member by member, in order.
class JsonObject {
 public:
  JsonObject& string(std::string_view name, std::string_view value);
  JsonObject& number(std::string_view name, int64_t value);
  JsonObject& boolean(std::string_view name, bool value);
  // A value already written as JSON (an object, an array).
  JsonObject& raw(std::string_view name, std::string_view json);
  std::string done() const { return text_ + "}"; }

 private:
  void name(std::string_view n);
  std::string text_ = "{";
};

// {"error":"..."}: the one-line body of every refusal.
std::string json_error(std::string_view message);
