/*
 * Predicts the game's picture from the world model and the atlas art, and judges screenshots
 * against it. Drawing works backwards: a screen pixel gives a world pixel, that gives a tile and a
 * texel, and the player is painted after the tile. The prediction holds no overlay text, so the
 * comparison lets a pixel in a text row pass if it has that row's colour, and a separate check
 * counts those colours row by row. Both use the same row bands and colour tests; the status line
 * masks share the colours but carry their own row starts, which must agree with the bands.
 */
#include "tests/e2e/picture.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "game/player/player.h"
#include "tools/atlas/atlas_art.h"

namespace e2e {

namespace {

const std::vector<uint8_t>& atlas() {
  // Drawn on the first call and kept, since the texel lookup comes here for each texel it draws.
  static const std::vector<uint8_t> pixels = draw_atlas();
  return pixels;
}

// Division in C++ rounds towards zero, so one is taken off when there is a remainder and the signs
// differ: -1 / 4 gives 0, here -1. Without it the tiles on both sides of coordinate 0 would run
// together.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Draws texel (tx, ty) of atlas cell `cell`, tinted, over the colour in `out`.
// The atlas texels are fully opaque or fully transparent; a cell outside the
// atlas draws nothing.
void draw_texel(Vec2i cell, int tx, int ty, Color tint, uint8_t* out) {
  int64_t ax = cell.x * TILE_SIZE + tx, ay = cell.y * TILE_SIZE + ty;
  if (ax < 0 || ay < 0 || ax >= ATLAS_WIDTH || ay >= ATLAS_HEIGHT) return;
  const uint8_t* t = &atlas()[(static_cast<size_t>(ay) * ATLAS_WIDTH + ax) * 4];
  if (t[3] == 0) return;
  const uint8_t c[3] = {tint.r, tint.g, tint.b};
  // Adding 127 rounds to the nearest value: 200 tinted by 30 is 6000 / 255 = 23.5 and gives 24,
  // where plain division would give 23.
  for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>((t[k] * c[k] + 127) / 255);
}

bool near(const uint8_t* px, int r, int g, int b, int tolerance = 2) {
  return std::abs(px[0] - r) <= tolerance && std::abs(px[1] - g) <= tolerance && std::abs(px[2] - b) <= tolerance;
}

}  // namespace

Picture expected_picture(WorldModel& world, const ChunkSet& loaded, Vec2i player, View view, bool with_atlas) {
  Picture p(view.width, view.height);
  if (!with_atlas) return p;
  // World pixel of screen pixel sx: floor((sx + 0.5 - offset) / 4 + target),
  // target = player pixel + 8; every term is a whole number of quarter pixels.
  // Each world pixel is a 4 x 4 block: computed once, then copied.
  const int64_t px = player.x * TILE_SIZE, py = player.y * TILE_SIZE;
  const size_t row_bytes = static_cast<size_t>(view.width) * 3;
  for (int sy = 0; sy < view.height; ++sy) {
    // The half pixel can be dropped because the rest is a whole number, so it never changes the
    // floor. With the player at y = 0 and offset 360, row 360 gives 32 / 4 = 8 and row 359 gives
    // 31 / 4 = 7.
    const int64_t wy = floor_div(sy - view.offset_y + 4 * (py + 8), 4);
    if (sy > 0 && wy == floor_div(sy - 1 - view.offset_y + 4 * (py + 8), 4)) {
      std::memcpy(p.at(0, sy), p.at(0, sy - 1), row_bytes);
      continue;
    }
    // No real tile has this coordinate, so the first pixel of a computed row always looks its tile
    // up.
    Vec2i cached{INT64_MIN, INT64_MIN};
    Tile tile{};
    bool drawn = false;
    for (int sx = 0; sx < view.width; ++sx) {
      const int64_t wx = floor_div(sx - view.offset_x + 4 * (px + 8), 4);
      uint8_t* out = p.at(sx, sy);
      if (sx > 0 && wx == floor_div(sx - 1 - view.offset_x + 4 * (px + 8), 4)) {
        std::memcpy(out, out - 3, 3);
        continue;
      }
      const Vec2i grid{floor_div(wx, TILE_SIZE), floor_div(wy, TILE_SIZE)};
      if (!(grid == cached)) {
        cached = grid;
        // The world model is asked only about loaded chunks; elsewhere the pixel keeps the black
        // the picture started with.
        drawn = loaded.count(chunk_of(grid)) != 0;
        if (drawn) tile = world.tile(grid);
        drawn = drawn && tile.type != NOTHING;
      }
      // Stays within 0 to 15 left of the origin too: wx = -1 lies in tile -1, so tx = -1 + 16 =
      // 15.
      const int tx = static_cast<int>(wx - grid.x * TILE_SIZE), ty = static_cast<int>(wy - grid.y * TILE_SIZE);
      if (drawn) draw_texel(tile.atlas_pos, tx, ty, tile.color, out);
      // Must follow the tile, whose colour shows through the sprite's transparent texels. It does
      // not depend on the tile being drawn.
      if (grid == player) draw_texel(PLAYER_SPRITE_CELL, tx, ty, PLAYER_SPRITE_TINT, out);
    }
  }
  return p;
}

TextRow text_row(int y) {
  if (y >= 5 && y < 25) return TextRow::FPS;
  if (y >= 25 && y < 45) return TextRow::LINE1;
  if (y >= 45 && y < 65) return TextRow::LINE2;
  return TextRow::NONE;
}

bool is_fps_colour(const uint8_t* px) {
  return near(px, 0, 158, 47) || near(px, 255, 161, 0) || near(px, 230, 41, 55);
}
bool is_line1_colour(const uint8_t* px) { return near(px, 230, 41, 55); }
bool is_line2_colour(const uint8_t* px) { return near(px, 253, 249, 0); }

static bool is_text_colour(TextRow row, const uint8_t* px) {
  switch (row) {
    case TextRow::FPS: return is_fps_colour(px);
    case TextRow::LINE1: return is_line1_colour(px);
    case TextRow::LINE2: return is_line2_colour(px);
    case TextRow::NONE: return false;
  }
  return false;
}

std::string PictureDiff::describe() const {
  std::ostringstream s;
  s << mismatches << " of " << compared << " pixels differ";
  if (mismatches) {
    // The unary plus turns each byte into an int; a uint8_t would be printed as a character.
    s << "; first at (" << x << ", " << y << "): got (" << +got[0] << ", " << +got[1] << ", " << +got[2]
      << "), expected (" << +want[0] << ", " << +want[1] << ", " << +want[2] << ")";
  }
  return s.str();
}

PictureDiff compare_pictures(const Picture& actual, const Picture& expected, int stride, int tolerance) {
  PictureDiff d;
  if (actual.width != expected.width || actual.height != expected.height) {
    // Sizes that differ count as one mismatch with nothing compared, and no pixel is read, as the
    // coordinates would not correspond.
    d.mismatches = 1;
    return d;
  }
  // Stride 4 samples 2, 6, 10 and so on; stride 1 starts at 0 and takes every pixel.
  const int start = stride / 2;  // inside each block, away from its edges
  for (int y = start; y < actual.height; y += stride) {
    TextRow row = text_row(y);
    for (int x = start; x < actual.width; x += stride) {
      const uint8_t* a = actual.at(x, y);
      const uint8_t* e = expected.at(x, y);
      ++d.compared;
      // A text colour is accepted whatever was expected there, so missing or wrong text goes
      // unnoticed here.
      if (near(a, e[0], e[1], e[2], tolerance) || is_text_colour(row, a)) continue;
      if (d.mismatches++ == 0) {
        d.x = x;
        d.y = y;
        for (int k = 0; k < 3; ++k) d.got[k] = a[k], d.want[k] = e[k];
      }
    }
  }
  return d;
}

testing::AssertionResult picture_matches(const Picture& actual, const Picture& expected, const fs::path& folder,
                                         const std::string& name) {
  PictureDiff d = compare_pictures(actual, expected);
  if (d.mismatches == 0 && actual.width == expected.width) {
    if (std::getenv("VESK_E2E_KEEP")) save_picture(actual, folder / (name + ".png"));
    return testing::AssertionSuccess();
  }
  save_picture(actual, folder / (name + "-actual.png"));
  save_picture(expected, folder / (name + "-expected.png"));
  return testing::AssertionFailure() << name << ": " << actual.width << " x " << actual.height << " screen, "
                                     << d.describe() << " (pictures saved in " << folder << ")";
}

testing::AssertionResult overlay_shows_its_rows(const Picture& shot) {
  int counts[4][3] = {};  // [row][fps-only colour, red, yellow]
  for (int y = 0; y < shot.height; ++y) {
    int row = static_cast<int>(text_row(y));
    for (int x = 0; x < shot.width; ++x) {
      const uint8_t* px = shot.at(x, y);
      if (is_line1_colour(px)) ++counts[row][1];
      else if (is_fps_colour(px)) ++counts[row][0];
      else if (is_line2_colour(px)) ++counts[row][2];
    }
  }
  // These follow the order of TextRow, whose values index the counts; row 0 is NONE.
  const int FPS = 1, LINE1 = 2, LINE2 = 3;
  // The counter's digits alone cover well over 50 pixels; each status line
  // has dozens of characters. Red may also be the counter's colour at a low
  // frame rate, so the counter's row is allowed either.
  bool ok = counts[FPS][0] + counts[FPS][1] > 50 && counts[FPS][2] == 0 && counts[LINE1][1] > 500 &&
            counts[LINE1][0] == 0 && counts[LINE1][2] == 0 && counts[LINE2][2] > 500 && counts[LINE2][0] == 0 &&
            counts[LINE2][1] == 0;
  // The whole width is counted, scene included, so a scene pixel close to one of these colours
  // fails the check as stray text would.
  for (int c = 0; c < 3; ++c) ok = ok && counts[0][c] == 0;
  if (ok) return testing::AssertionSuccess();
  auto r = testing::AssertionFailure() << "overlay colours (frame counter's, red, yellow) by row:";
  const char* names[] = {"outside the text", "counter row", "line 1 row", "line 2 row"};
  for (int row = 0; row < 4; ++row)
    r << " " << names[row] << " " << counts[row][0] << "/" << counts[row][1] << "/" << counts[row][2] << ";";
  return r;
}

static std::vector<bool> row_pixels(const Picture& shot, int y0, bool (*in_colour)(const uint8_t*)) {
  std::vector<bool> mask;
  // A shot that ends inside the band gives a shorter mask, so masks are comparable only between
  // shots of the same size.
  for (int y = y0; y < y0 + 20 && y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) mask.push_back(in_colour(shot.at(x, y)));
  return mask;
}

std::vector<bool> line1_pixels(const Picture& shot) { return row_pixels(shot, 25, is_line1_colour); }
std::vector<bool> line2_pixels(const Picture& shot) { return row_pixels(shot, 45, is_line2_colour); }

}  // namespace e2e
