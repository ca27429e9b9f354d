// probe: the values behind one noise sample or one tile, straight from the
// terrain library, each float with its binary32 bit pattern, so that a change
// to the terrain code can be checked to the last bit.
//
// With "-" the queries come from standard input, one a line. Lines are taken
// in batches of what has arrived, answered on every core and written in their
// order; a batch is answered as soon as no more input is waiting, so a
// program that asks one line at a time gets each answer at once.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "game/platform/platform.h"
#include "game/io/write_all.h"
#include "game/terrain/biome.h"
#include "game/terrain/generation.h"
#include "noise/noise.h"
#include "tools/worldtool/console.h"
#include "tools/worldtool/interrupts.h"
#include "tools/worldtool/options.h"
#include "tools/worldtool/pool.h"
#include "tools/worldtool/probe.h"
#include "tools/worldtool/tile_looks.h"
#include "tools/worldtool/worldtool.h"

namespace {

enum class ProbeKind { NOISE, TILE };

// Beyond this the skewed coordinate no longer fits the noise's 64-bit floor.
constexpr double NOISE_COORDINATE_LIMIT = 0x1p62;

constexpr size_t BATCH_LINES = 1 << 16;
constexpr size_t INLINE_LINES = 256;  // fewer are answered without threads
constexpr size_t READ_SIZE = 1 << 20;

void append_float(std::string& out, float value) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof(text), static_cast<double>(value),
                           std::chars_format::general, 9)
                 .ptr;
  out.append(text, end);
}

void append_bits(std::string& out, float value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  uint32_t bits = std::bit_cast<uint32_t>(value);
  out += "0x";
  for (int shift = 28; shift >= 0; shift -= 4) out += digits[(bits >> shift) & 0xF];
}

// "value" and "0x..." as the fields of a float.
void add_float(std::vector<ProbeField>& fields, std::string_view name, float value) {
  std::string text;
  append_float(text, value);
  std::string bits;
  append_bits(bits, value);
  fields.push_back({std::string(name), std::move(text)});
  fields.push_back({std::string(name) + "_bits", std::move(bits)});
}

std::string_view template_name(const Tile& tile) {
  int index = template_index(tile);
  return index < 0 ? std::string_view("unknown") : tile_templates[index].name;
}

double noise_coordinate(std::string_view text, std::string_view what) {
  std::optional<double> value = parse_double(text);
  if (!value) {
    throw UsageError(std::string(what) + " must be a finite number, decimal or C hexadecimal " +
                     "floating point, got " + in_quotes(text));
  }
  if (std::abs(*value) >= NOISE_COORDINATE_LIMIT) {
    throw UsageError(std::string(what) + " must be less than 2^62 in magnitude, got " +
                     in_quotes(text));
  }
  return *value;
}

void answer_noise(const std::string_view (&words)[3], std::string& out) {
  int64_t seed = parse_int64(words[0], "SEED");
  double x = noise_coordinate(words[1], "X");
  double y = noise_coordinate(words[2], "Y");
  float value = noise_2d(seed, x, y);
  append_float(out, value);
  out += ' ';
  append_bits(out, value);
  out += '\n';
}

void answer_tile(const std::string_view (&words)[3], std::string& out) {
  int64_t seed = parse_int64(words[0], "SEED");
  int64_t x = parse_int64(words[1], "X");
  int64_t y = parse_int64(words[2], "Y");
  bool first = true;
  for (const ProbeField& field : probe_tile_fields(seed, x, y)) {
    if (!first) out += ' ';
    first = false;
    out += field.name;
    out += '=';
    out += field.value;
  }
  out += '\n';
}

void answer(ProbeKind kind, const std::string_view (&words)[3], std::string& out) {
  if (kind == ProbeKind::NOISE) {
    answer_noise(words, out);
  } else {
    answer_tile(words, out);
  }
}

// "SEED X Y" separated by blanks; a carriage return before the newline is
// allowed.
void answer_line(ProbeKind kind, std::string_view line, std::string& out) {
  std::string_view words[3];
  size_t count = 0;
  constexpr std::string_view blanks = " \t\r";
  for (size_t at = line.find_first_not_of(blanks); at != std::string_view::npos;
       at = line.find_first_not_of(blanks, at)) {
    size_t end = std::min(line.find_first_of(blanks, at), line.size());
    if (count == 3) throw UsageError("expected SEED X Y, got " + in_quotes(line));
    words[count++] = line.substr(at, end - at);
    at = end;
  }
  if (count != 3) throw UsageError("expected SEED X Y, got " + in_quotes(line));
  answer(kind, words, out);
}

// The answers to a run of lines, up to the first bad one.
struct Answers {
  std::string text;
  size_t bad_line = std::numeric_limits<size_t>::max();  // index in the batch
  std::string fault;
};

void answer_lines(ProbeKind kind, const std::vector<std::string_view>& lines, size_t from,
                  size_t to, Answers& answers) {
  for (size_t k = from; k < to; ++k) {
    try {
      answer_line(kind, lines[k], answers.text);
    } catch (const UsageError& e) {
      answers.bad_line = k;
      answers.fault = e.what();
      return;
    }
  }
}

// Answers a batch and writes the answers. Returns an exit status, or -1 to
// go on.
int answer_batch(ProbeKind kind, const std::vector<std::string_view>& lines, uint64_t first_line,
                 int jobs) {
  size_t parts = lines.size() < INLINE_LINES ? 1 : static_cast<size_t>(jobs) * 4;
  std::vector<Answers> answers(parts);
  auto answer_part = [&](uint64_t p) {
    answer_lines(kind, lines, lines.size() * p / parts, lines.size() * (p + 1) / parts, answers[p]);
  };
  if (parts == 1) {
    answer_part(0);
  } else if (!run_parallel(parts, {jobs, true, "probe"}, answer_part)) {
    return -1;  // the caller sees the interrupt
  }
  for (const Answers& a : answers) {
    if (int error = write_stdout(a.text); error != 0) {
      return error == EINTR ? -1 : output_failed("probe", error);
    }
    if (!a.fault.empty()) {
      report_line("probe: standard input line " + std::to_string(first_line + a.bad_line) + ": " +
                  a.fault);
      return EXIT_USAGE;
    }
  }
  return -1;
}

bool input_waiting() { return platform::input_ready(); }

int probe_stream(ProbeKind kind, int jobs) {
  std::string data;
  uint64_t next_line = 1;
  bool at_end = false;
  std::vector<char> buffer(READ_SIZE);
  while (!at_end) {
    // Read what has arrived, up to a batch.
    size_t lines = 0;
    do {
      long n = platform::read_some(0, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR && !interrupted()) continue;
      if (n < 0 && errno != EINTR) {
        report_line("probe: cannot read standard input: " + std::string(std::strerror(errno)));
        return EXIT_FAILED;
      }
      if (n <= 0) {
        at_end = n == 0;
        break;
      }
      lines += static_cast<size_t>(std::count(buffer.begin(), buffer.begin() + n, '\n'));
      data.append(buffer.data(), static_cast<size_t>(n));
    } while (lines < BATCH_LINES && input_waiting());
    if (interrupted()) break;

    std::vector<std::string_view> batch;
    size_t start = 0;
    for (size_t nl; (nl = data.find('\n', start)) != std::string::npos; start = nl + 1) {
      batch.emplace_back(data.data() + start, nl - start);
    }
    if (at_end && start < data.size()) {
      batch.emplace_back(data.data() + start, data.size() - start);
      start = data.size();
    }
    int status = answer_batch(kind, batch, next_line, jobs);
    if (status >= 0) return status;
    if (interrupted()) break;
    next_line += batch.size();
    data.erase(0, start);
  }
  if (interrupted()) {
    report_line("interrupted");
    return EXIT_INTERRUPTED;
  }
  return EXIT_OK;
}

}  // namespace

// The chunk's tile is found the way generation finds it, by the terrain's own
// rule for one tile; a test holds the answer to the generated chunks.
std::vector<ProbeField> probe_tile_fields(int64_t seed, int64_t x, int64_t y) {
  const Vec2i local = get_local_chunk_pos(x, y);
  const Vec2i chunk{grid_to_chunk(x), grid_to_chunk(y)};
  const Biome chunk_biome = get_chunk_biome(chunk.x, chunk.y, seed);
  const Biome own_biome = get_biome_type(x, y, seed);
  const BiomeFields f = get_biome_fields(x, y, seed);
  const float hash = hash_noise(x, y, seed);
  const VegetationSamples samples = get_vegetation_samples(x, y, seed);
  const bool follows_own = follows_own_biome(x, y, seed);
  const Tile tile = generate_grid_tile(x, y, seed, chunk_biome);
  const Tile own_tile = generate_tile(x, y, seed, own_biome);

  std::vector<ProbeField> fields;
  fields.reserve(40);
  fields.push_back({"tile", std::string(template_name(tile))});
  fields.push_back({"type", std::string(enum_name(tile.type))});
  fields.push_back({"biome", std::string(chunk_biome.name)});
  fields.push_back({"biome_id", std::to_string(chunk_biome.id)});
  fields.push_back({"chunk", std::to_string(chunk.x) + "," + std::to_string(chunk.y)});
  fields.push_back({"local", std::to_string(local.x) + "," + std::to_string(local.y)});
  fields.push_back({"follows", follows_own ? "own" : "chunk"});
  add_float(fields, "broad", f.broad);
  add_float(fields, "r1", f.r1);
  add_float(fields, "r2", f.r2);
  add_float(fields, "r3", f.r3);
  add_float(fields, "detail", f.detail);
  add_float(fields, "level", f.level);
  add_float(fields, "level01", f.level01);
  add_float(fields, "r2_01", f.r2_01);
  add_float(fields, "r3_01", f.r3_01);
  fields.push_back({"own_biome_id", std::to_string(own_biome.id)});
  fields.push_back({"own_biome", std::string(own_biome.name)});
  add_float(fields, "hash", hash);
  add_float(fields, "t1", samples.t1);
  add_float(fields, "t2", samples.t2);
  add_float(fields, "t3", samples.t3);
  add_float(fields, "vegetation", vegetation_value(samples));
  fields.push_back({"own_tile", std::string(template_name(own_tile))});
  return fields;
}

int run_probe(const std::vector<std::string>& words) {
  CommandLine line = split_command_line("probe", words, {{"--jobs", true}});
  const std::vector<std::string>& args = line.arguments;
  if (args.empty() || (args[0] != "noise" && args[0] != "tile")) {
    throw UsageError("probe wants noise or tile, then SEED X Y or -");
  }
  ProbeKind kind = args[0] == "noise" ? ProbeKind::NOISE : ProbeKind::TILE;
  if (args.size() == 2 && args[1] == "-") return probe_stream(kind, jobs_option(line));
  if (args.size() != 4) {
    throw UsageError("probe " + args[0] + " wants SEED X Y, or - to read them from standard input");
  }
  std::string out;
  const std::string_view query[3] = {args[1], args[2], args[3]};
  answer(kind, query, out);
  int error = write_stdout(out);
  if (error == EINTR) {
    report_line("interrupted");
    return EXIT_INTERRUPTED;
  }
  return error == 0 ? EXIT_OK : output_failed("probe", error);
}
