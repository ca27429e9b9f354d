// The set-up every end-to-end test shares: a virtual display of its own (the
// test stops at once if Xvfb cannot start), a fresh work folder named after
// the test, with the atlas, and the world model the test's expectations come
// from. The members are destroyed in reverse: the game a test started goes
// before its folder, the folder (kept if the test failed) before the display.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/world_model.h"

namespace e2e {

// "Suite.Name", with a parameter's "/" as "-": a folder name.
std::string current_test_label();

class GameTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display.ok()) << "could not start Xvfb"; }

  VirtualDisplay display;
  WorkFolder folder{current_test_label()};
  WorldModel world;
};

// For parameterised tests.
template <typename Param>
class GameTestWithParam : public GameTest, public testing::WithParamInterface<Param> {};

}  // namespace e2e

// Starts the game (a Game named `game`) on the test's display in its folder,
// optionally with GameOptions, and stops the test unless its window appears.
#define START_GAME(game, ...)                                  \
  Game game(display, folder.path() __VA_OPT__(, ) __VA_ARGS__); \
  ASSERT_NE(game.wait_for_window(), 0u) << game.stderr_text()
