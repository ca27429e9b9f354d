// The values behind one tile, as `worldtool probe tile` prints them and the
// seed explorer serves them: what the game shows there first, then the terrain
// values the tile is made of, each float beside its binary32 pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ProbeField {
  std::string name;
  std::string value;
};

// The fields of grid tile (x, y), in the order printed:
//   tile, type        the tile the chunk file holds there (the template's
//                     name) and its class, as the status line shows it
//   biome, biome_id   the chunk's biome, the one the status line shows
//   chunk, local      the chunk coordinate and the position inside it
//   follows           "chunk" or "own": whose rules the tile took; only the
//                     four-tile band along a chunk's edges can follow its own
//   broad r1 r2 r3 detail level level01 r2_01 r3_01
//                     the biome samples and fields at the tile
//   own_biome_id, own_biome   the biome of the tile's own position
//   hash t1 t2 t3 vegetation  the tile's hash and vegetation samples
//   own_tile          the tile the own biome's rules give
// Every float field is followed by NAME_bits, 0x and 8 hex digits.
std::vector<ProbeField> probe_tile_fields(int64_t seed, int64_t x, int64_t y);
