/*
 * Draws the frame counter, then both status lines, formatted together from one state of the world.
 */
#include "game/overlay_shell.h"

#include <raylib.h>

#include "game/status/status_lines.h"

void draw_overlay(const Player& player, World& world) {
  DrawFPS(5, 5);
  StatusLines lines = format_status_lines(player, world);
  DrawText(lines.line1, 5, 25, 20, RED);
  DrawText(lines.line2, 10, 45, 20, YELLOW);
}
