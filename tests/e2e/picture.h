// The picture the game should show, computed from the world model and the
// atlas pixels, and comparisons of screenshots with it.
//
// The camera: zoom 4, target the centre of the player's tile, offset the
// screen centre; so world pixel (X, Y) lands on screen at
// ((X - target.x) * 4 + offset.x, ...). Every loaded chunk's tiles but the
// NOTHING ones are drawn at the place of their map key as an atlas cell of
// 16 x 16 texels, each texel a 4 x 4 block, the texel colour times the tint
// over 255; then the player's cell (25, 0) tinted (30, 100, 120); then the
// three overlay rows of text at the top left.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/e2e/world_model.h"

namespace e2e {

struct View {
  int width = 1280;
  int height = 720;
  int offset_x = 640;  // the camera offset, the screen centre
  int offset_y = 360;
};

// The picture of the loaded chunks with the player at grid `player`, without
// the overlay text. Without the atlas everything drawn is invisible.
Picture expected_picture(WorldModel& world, const ChunkSet& loaded, Vec2i player, View view = {},
                         bool with_atlas = true);

// The overlay's text rows: 20 pixels high each, from y = 5, 25 and 45.
enum class TextRow { NONE, FPS, LINE1, LINE2 };
TextRow text_row(int y);
bool is_fps_colour(const uint8_t* px);  // lime, orange or red, by frame rate
bool is_line1_colour(const uint8_t* px);  // red (230, 41, 55)
bool is_line2_colour(const uint8_t* px);  // yellow (253, 249, 0)

struct PictureDiff {
  int compared = 0;
  int mismatches = 0;
  int x = -1, y = -1;  // the first mismatch
  uint8_t got[3] = {}, want[3] = {};
  std::string describe() const;
};

// Compares every `stride`-th pixel of each row and column (stride 4 checks
// one pixel of each 4 x 4 block), each channel within `tolerance`. In a
// text row a pixel may instead be that row's text colour.
PictureDiff compare_pictures(const Picture& actual, const Picture& expected, int stride = 1, int tolerance = 2);

// A full comparison; on a mismatch both pictures are saved in `folder` as
// NAME-actual.png and NAME-expected.png.
testing::AssertionResult picture_matches(const Picture& actual, const Picture& expected, const fs::path& folder,
                                         const std::string& name);

// The overlay shows text in its colours, each colour only in its own row:
// the frame counter's at (5, 5), red at (5, 25), yellow at (10, 45).
testing::AssertionResult overlay_shows_its_rows(const Picture& shot);

// The pixels of a status line in its colour. The second line changes with
// every step the player takes (it shows the grid coordinate), the first one
// with the mode too.
std::vector<bool> line1_pixels(const Picture& shot);
std::vector<bool> line2_pixels(const Picture& shot);

}  // namespace e2e
