// The explorer's static files: its page and Debian's Leaflet, built into the
// program as a fixed table. Requests are looked up in the table by their
// exact path; no request ever reaches the file system.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

struct StaticFile {
  std::string_view path;          // e.g. "/leaflet/leaflet.js"
  std::string_view content_type;  // e.g. "text/javascript; charset=utf-8"
  std::span<const unsigned char> bytes;
};

// Every file, in no particular order (made by embed_files.cmake).
const std::vector<StaticFile>& static_files();

// The file served at path, or null.
const StaticFile* find_static_file(std::string_view path);
