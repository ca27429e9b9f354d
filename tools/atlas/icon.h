// The game's icon: the player's sprite from the atlas, tinted as the shell
// draws it, scaled up texel by texel to the sizes desktops ask for.
#pragma once

#include <cstdint>
#include <vector>

#include "game/math/coords.h"

constexpr int ICON_MAX_SIZE = 1024;

// One texel channel under one tint channel, as the graphics card multiplies
// them (both over 255), rounded to the nearest level.
uint8_t tinted(uint8_t texel, uint8_t tint);

// The icon as RGBA8, `size` x `size` pixels (1 to ICON_MAX_SIZE), from `atlas`
// (ATLAS_WIDTH x ATLAS_HEIGHT RGBA8): every pixel takes the nearest texel of
// PLAYER_SPRITE_CELL, tinted with PLAYER_SPRITE_TINT; clear texels stay clear.
// Empty for a bad size.
std::vector<uint8_t> draw_icon(const std::vector<uint8_t>& atlas, int size);
