/*
 * Builds an object by appending to one string: each member call writes the key through name(),
 * then its value, and done() returns a closed copy.
 */
#include "tools/worldtool/serve/serve_json.h"

#include <cstdio>

std::string json_string(std::string_view text) {
  std::string out(1, '"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default:
        // Where char is signed, UTF-8 bytes are negative: without the cast 0xC3 (-61) would be
        // escaped, not passed through.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string json_colour(Color c) {
  char text[16];
  // The quotes are part of the result, so it fits raw(); string() would quote it again.
  std::snprintf(text, sizeof(text), "\"#%02x%02x%02x\"", c.r, c.g, c.b);
  return text;
}

void JsonObject::name(std::string_view n) {
  // Length 1 is the opening brace alone: no comma before the first member.
  if (text_.size() > 1) text_ += ',';
  text_ += json_string(n);
  text_ += ':';
}

JsonObject& JsonObject::string(std::string_view n, std::string_view value) {
  name(n);
  text_ += json_string(value);
  return *this;
}

JsonObject& JsonObject::number(std::string_view n, int64_t value) {
  name(n);
  text_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::boolean(std::string_view n, bool value) {
  name(n);
  text_ += value ? "true" : "false";
  return *this;
}

// json is appended unchecked, so it must be one complete value.
JsonObject& JsonObject::raw(std::string_view n, std::string_view json) {
  name(n);
  text_ += json;
  return *this;
}

std::string json_error(std::string_view message) { return JsonObject().string("error", message).done(); }
