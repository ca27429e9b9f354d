/*
 * Draws the player as one tinted atlas tile at its pixel position.
 */
#include "game/player/player_draw_shell.h"

#include "game/math/coords.h"
#include "game/tiles/atlas_shell.h"

void draw_player(const Player& player) {
  draw_tile(PLAYER_SPRITE_TINT, vec2i_to_vec2(PLAYER_SPRITE_CELL), player.pos);
}
