// The player: the record with its camera, the per-frame update, movement with
// its cooldown and collision, chunk streaming around the player, and the action
// modes with tree collection.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include <raylib.h>

#include "game/math/coords.h"
#include "game/player/input.h"
#include "game/tiles/tile.h"
#include "game/world/world.h"

enum InteractMode : int64_t { INTERACT = 0, ATTACK = 1, STEAL = 2 };
enum Direction : int64_t { UP = 0, DOWN = 1, LEFT = 2, RIGHT = 3 };

std::string_view enum_name(InteractMode m);
std::string_view enum_name(Direction d);

struct Player {
  Vector2 pos;        // top-left corner of the player's tile, in pixels
  float move_timer;   // seconds until input is read again
  InteractMode mode;
  Camera2D camera;
  float speed;        // 1.0 on ordinary ground, 0.3 in water
};

// The player's sprite: this atlas cell, drawn with this tint.
constexpr Vec2i PLAYER_SPRITE_CELL = {25, 0};
constexpr Color PLAYER_SPRITE_TINT = {30, 100, 120, 255};

// The player at the start: tile (0, 0), camera centred on the screen, zoom 4.
Player make_player(int screen_width, int screen_height);

// The player's tile as whole-valued binary32 grid coordinates.
Vector2 get_player_grid_position(const Player& player);

// One frame: input handling, then the camera.
void player_update(Player& player, World& world, const FrameInput& input);
void handle_player_input(Player& player, World& world, const FrameInput& input);
void handle_player_camera(Player& player, const FrameInput& input);

// The tile next to the player's in direction dir and its grid coordinate. The
// reference is valid until the next chunk is loaded or unloaded.
std::pair<Tile&, Vec2i> get_tile_in_direction(Direction dir, const Player& player, World& world);
bool will_collide(Direction dir, const Player& player, World& world);

// Keeps exactly the 5 x 5 chunks around the player's chunk loaded.
void player_update_chunks(const Player& player, World& world);

void handle_interact(Direction dir, Player& player, World& world);
void handle_attack(Direction dir, Player& player, World& world);
void handle_tree_interaction(World& world, Vec2i pos);
