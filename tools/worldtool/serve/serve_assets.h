// The explorer's static files: its page and Debian's Leaflet, built into the
// program as a fixed table, each text file also in the gzip and brotli forms
// made once at build time. Requests are looked up in the table by their exact
// path; no request ever reaches the file system.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using FileBytes = std::span<const unsigned char>;

// A file as the build embeds it (made by web/embed_files.cmake).
struct EmbeddedFile {
  std::string_view path;          // e.g. "/leaflet/leaflet.js"
  std::string_view content_type;  // e.g. "text/javascript; charset=utf-8"
  FileBytes identity;
  FileBytes gzip;    // empty: no compressed form
  FileBytes brotli;
};
const std::vector<EmbeddedFile>& embedded_files();

enum class Encoding { IDENTITY, GZIP, BROTLI };

struct StaticFile {
  const EmbeddedFile* file;
  // A strong validator of each form, from its bytes.
  std::string etag[3];

  // The form to send to a client that sent this Accept-Encoding (null: none):
  // brotli before gzip, each only if accepted and present.
  Encoding choose(const char* accept_encoding) const;
  FileBytes bytes(Encoding e) const;
};

// The file served at path, or null.
const StaticFile* find_static_file(std::string_view path);

// Whether an Accept-Encoding value accepts the coding (a q of 0 refuses it).
bool accepts_coding(std::string_view accept_encoding, std::string_view coding);

// A strong validator of the bytes: "…" around 16 hexadecimal digits.
std::string etag_of(std::string_view bytes);
