// The player record, its camera and the per-frame update.
#include "game/player/player.h"

#include "game/text/enum_names.h"

namespace {

constexpr EnumName<InteractMode> INTERACT_MODE_NAMES[] = {ENUM_NAME(INTERACT), ENUM_NAME(ATTACK), ENUM_NAME(STEAL)};

}  // namespace

std::string_view enum_name(InteractMode m) { return name_in(INTERACT_MODE_NAMES, m); }

static Vector2 screen_centre(int screen_width, int screen_height) {
  return Vector2{static_cast<float>(screen_width) * 0.5f, static_cast<float>(screen_height) * 0.5f};
}

// The centre of the player's tile, the point the camera looks at.
static Vector2 tile_centre(Vector2 pos) {
  // Half of a 16-pixel tile: a player at (0, 0) is looked at in (8, 8).
  const float half_tile = 8.0f;
  return Vector2{pos.x + half_tile, pos.y + half_tile};
}

Player make_player(int screen_width, int screen_height) {
  Player player{};
  player.pos = Vector2{0.0f, 0.0f};
  player.move_timer = 0.0f;
  player.mode = INTERACT;
  player.camera.offset = screen_centre(screen_width, screen_height);
  player.camera.target = tile_centre(player.pos);
  player.camera.rotation = 0.0f;
  player.camera.zoom = 4.0f;  // one tile covers 64 x 64 screen pixels
  // Must not be zero, since run_move_cooldown divides by it in the first frame, giving 0.2 / 1.0 =
  // 0.2 seconds.
  player.speed = 1.0f;
  return player;
}

Vector2 get_player_grid_position(const Player& player) {
  return Vector2{pixel_to_grid(player.pos.x), pixel_to_grid(player.pos.y)};
}

void handle_player_camera(Player& player, const FrameInput& input) {
  player.camera.target = tile_centre(player.pos);
  if (input.window_resized) {
    // The offset is the screen point where the target appears, so it changes only with the window:
    // 1280 x 720 gives (640, 360).
    player.camera.offset = screen_centre(input.screen_width, input.screen_height);
  }
}

void handle_player_input(Player& player, World& world, const FrameInput& input) {
  const std::optional<float> step_cooldown = run_move_cooldown(player, world, input.frame_time);
  // While the cooldown runs, action and mode keys are skipped too. A press is marked only in the
  // frame it starts, so one made now is not acted on later.
  if (!step_cooldown) return;
  handle_movement_keys(player, world, input, *step_cooldown);
  handle_action_keys(player, world, input);
}

void player_update(Player& player, World& world, const FrameInput& input) {
  // Input goes first so that the camera follows a step in the same frame; the other way round it
  // would trail by one.
  handle_player_input(player, world, input);
  handle_player_camera(player, input);
}
