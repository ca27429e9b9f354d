/*
 * Finds the explorer's embedded files by path and picks the stored form of one that a client can
 * read. The first lookup builds a table from embedded_files(), hashing every form of each file
 * into a validator; later lookups only read the table, so they need no lock. The Encoding that
 * choose returns selects both the bytes and the matching entry of etag.
 */
#include "tools/worldtool/serve/serve_assets.h"

#include <cstdio>
#include <unordered_map>

std::string etag_of(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  // Two quotes, 16 digits and the terminating null take 19 of these bytes.
  char tag[24];
  std::snprintf(tag, sizeof(tag), "\"%016llx\"", static_cast<unsigned long long>(h));
  return tag;
}

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Folds only a, so b must already be in lower case: "GZIP" matches "gzip" in that order, not the
// other way round.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    char x = a[k] >= 'A' && a[k] <= 'Z' ? static_cast<char>(a[k] - 'A' + 'a') : a[k];
    if (x != b[k]) return false;
  }
  return true;
}

std::string_view as_text(FileBytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

bool accepts_coding(std::string_view value, std::string_view coding) {
  while (!value.empty()) {
    // Without a comma, find gives npos: substr then takes all that is left, and value becomes
    // empty, which ends the loop after this item.
    size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    size_t semi = item.find(';');
    std::string_view name = trimmed(item.substr(0, semi));
    if (name != "*" && !same_letters(name, coding)) continue;
    if (semi == std::string_view::npos) return true;
    std::string_view q = trimmed(item.substr(semi + 1));
    if (q.size() < 2 || (q[0] != 'q' && q[0] != 'Q') || q[1] != '=') return true;
    // q=0, q=0.0, q=0.000 refuse; any other weight accepts.
    q.remove_prefix(2);
    return q.find_first_not_of("0.") != std::string_view::npos;
  }
  return false;
}

Encoding StaticFile::choose(const char* accept_encoding) const {
  if (!accept_encoding) return Encoding::IDENTITY;
  if (!file->brotli.empty() && accepts_coding(accept_encoding, "br")) return Encoding::BROTLI;
  if (!file->gzip.empty() && accepts_coding(accept_encoding, "gzip")) return Encoding::GZIP;
  return Encoding::IDENTITY;
}

FileBytes StaticFile::bytes(Encoding e) const {
  switch (e) {
    case Encoding::GZIP: return file->gzip;
    case Encoding::BROTLI: return file->brotli;
    case Encoding::IDENTITY: break;
  }
  return file->identity;
}

const StaticFile* find_static_file(std::string_view path) {
  // Keys and file pointers refer into the vector behind embedded_files(), which must therefore
  // stay unchanged while the table lives.
  static const std::unordered_map<std::string_view, StaticFile> table = [] {
    std::unordered_map<std::string_view, StaticFile> t;
    for (const EmbeddedFile& f : embedded_files()) {
      StaticFile s{&f, {}};
      for (Encoding e : {Encoding::IDENTITY, Encoding::GZIP, Encoding::BROTLI}) {
        // The enum value is the index, so etag needs a slot for each Encoding. An absent
        // compressed form gets a tag too, but choose never returns that form.
        s.etag[static_cast<int>(e)] = etag_of(as_text(s.bytes(e)));
      }
      t.emplace(f.path, std::move(s));
    }
    return t;
  }();
  auto it = table.find(path);
  return it == table.end() ? nullptr : &it->second;
}
