// The player: the record with its camera and the per-frame update, movement
// with its cooldown and collision, chunk streaming around the player, and the
// action modes with tree collection. Its sprite is drawn by the shell
// (player_draw_shell.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <raylib.h>

#include "game/math/coords.h"
#include "game/player/direction.h"
#include "game/player/input.h"
#include "game/tiles/tile.h"
#include "game/world/world.h"

enum InteractMode : int64_t { INTERACT = 0, ATTACK = 1, STEAL = 2 };

std::string_view enum_name(InteractMode m);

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

// --- The record and the frame (player.cpp) ---------------------------------

// The player at the start: tile (0, 0), camera centred on the screen, zoom 4.
Player make_player(int screen_width, int screen_height);

// The player's tile as whole-valued binary32 grid coordinates.
Vector2 get_player_grid_position(const Player& player);

// One frame: input handling, then the camera.
void player_update(Player& player, World& world, const FrameInput& input);
// The cooldown gate, then, if it lets input through, the movement keys and
// then the action and mode keys.
void handle_player_input(Player& player, World& world, const FrameInput& input);
void handle_player_camera(Player& player, const FrameInput& input);

// --- Movement (movement.cpp) -----------------------------------------------

// Asks for the tile under the player, runs the cooldown and sets this frame's
// speed factor. Empty while the cooldown still runs (no input is read then);
// else the cooldown a step taken in this frame starts, from last frame's speed.
std::optional<float> run_move_cooldown(Player& player, World& world, float frame_time);
// Each held movement key in turn: a step unless the tile there is SOLID, then
// a streaming pass.
void handle_movement_keys(Player& player, World& world, const FrameInput& input, float step_cooldown);
bool will_collide(Direction dir, const Player& player, World& world);

// --- Streaming (streaming.cpp) ---------------------------------------------

// Keeps exactly the 5 x 5 chunks around the player's chunk loaded.
void player_update_chunks(const Player& player, World& world);

// --- Actions (interaction.cpp) ---------------------------------------------

// The arrow keys act on the neighbouring tile in the current mode, then the
// mode keys switch the mode.
void handle_action_keys(Player& player, World& world, const FrameInput& input);
void handle_interact(Direction dir, Player& player, World& world);
void handle_attack(Direction dir, Player& player, World& world);
void handle_tree_interaction(World& world, Vec2i pos);
