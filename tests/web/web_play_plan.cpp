// What the browser test expects of the game in the page, taken from the
// desktop game and the world model of the end-to-end tests:
//
//   web_play_plan OUT_DIR
//
// writes OUT_DIR/desktop-first-frame.png, the real desktop game's first frame
// (the binary on a private Xvfb in a fresh folder, its picture checked against
// the model as the end-to-end tests do), and OUT_DIR/plan.json: the steps to
// the nearest reachable tree from the start, the arrow key towards it, its
// "Collected Tree" line and the file of its chunk once it is collected
// (OUT_DIR/collected.chunk), and the steps from the start into the nearest
// other chunk, for the browser benchmark: its last step brings in 5 chunks
// never visited.
#include <cstdio>
#include <fstream>
#include <string>

#include "game/tiles/tile.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/walker.h"
#include "tests/e2e/world_model.h"
#include "tests/support/test_support.h"

namespace {

using namespace e2e;

const char* key_of(Dir d) {  // the browser's KeyboardEvent.code
  switch (d) {
    case Dir::UP: return "KeyW";
    case Dir::DOWN: return "KeyS";
    case Dir::LEFT: return "KeyA";
    case Dir::RIGHT: return "KeyD";
  }
  return "";
}

const char* arrow_of(Dir d) {
  switch (d) {
    case Dir::UP: return "ArrowUp";
    case Dir::DOWN: return "ArrowDown";
    case Dir::LEFT: return "ArrowLeft";
    case Dir::RIGHT: return "ArrowRight";
  }
  return "";
}

bool is_tree(WorldModel& world, Vec2i g) {
  return world.tile(g).interaction == TREE && world.tile(g).interactable == 1;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "web_play_plan: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: web_play_plan OUT_DIR");
  const fs::path out = argv[1];
  fs::create_directories(out);

  WorldModel world;
  auto path = find_path({0, 0}, [&](Vec2i g) {
    for (Dir d : ALL_DIRS) if (is_tree(world, neighbour(g, d))) return true;
    return false;
  }, [&](Vec2i g) { return is_free(world.tile(g)); });
  if (!path) return fail("no reachable tree near the start");
  Dir towards = Dir::UP;
  for (Dir d : ALL_DIRS) if (is_tree(world, neighbour(path->back(), d))) towards = d;
  const Vec2i tree = neighbour(path->back(), towards);

  auto border = find_path({0, 0}, [](Vec2i g) { return chunk_of(g) != Vec2i{0, 0}; },
                          [&](Vec2i g) { return is_free(world.tile(g)); });
  if (!border) return fail("no free way out of the start's chunk");

  VirtualDisplay display;
  if (!display.ok()) return fail("could not start Xvfb");
  WorkFolder folder("web-first-frame");
  Game game(display, folder.path());
  if (game.wait_for_window() == 0) return fail("the desktop game opened no window: " + game.stderr_text());
  Walker walker(game, world);
  if (auto started = walker.wait_for_start(); !started) return fail(started.message());
  save_picture(game.window_shot(), out / "desktop-first-frame.png");
  game.tap("Escape");
  if (game.wait_exit() != 0) return fail("the desktop game did not end with 0 on Escape");

  world.set_tile(tree, nothing_tile);
  write_file(out / "collected.chunk", chunk_file_bytes(world.chunk(chunk_of(tree))));

  auto keys = [](const Path& p) {
    std::string list;
    for (size_t i = 1; i < p.size(); ++i)
      list += std::string(i > 1 ? ", " : "") + '"' + key_of(direction(p[i - 1], p[i])) + '"';
    return list;
  };
  std::ofstream plan(out / "plan.json");
  const Vec2i chunk = chunk_of(tree);
  plan << "{\n  \"steps\": [" << keys(*path) << "],\n  \"border\": [" << keys(*border) << "],\n"
       << "  \"arrow\": \"" << arrow_of(towards) << "\",\n"
       << "  \"line\": \"" << collected_line(tree).substr(0, collected_line(tree).size() - 1) << "\",\n"
       << "  \"chunk\": \"" << chunk.x << '_' << chunk.y << ".chunk\"\n}\n";
  return plan.good() ? 0 : fail("could not write " + (out / "plan.json").string());
}
