// The one world the game plays: its folder's name under data/worlds and its
// seed. The world tool, the tests and the benchmarks take the same.
#pragma once

#include <cstdint>
#include <string_view>

constexpr std::string_view GAME_WORLD_NAME = "test_world";
constexpr int64_t GAME_SEED = 10172020;
