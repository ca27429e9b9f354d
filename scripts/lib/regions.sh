# The world tool's regions that the cross builds (AArch64, Windows) must write
# byte for byte as the x86-64 Linux build does: the spawn region, and far
# regions with the extreme seeds. Sourced by scripts/test.
compared_regions=("--centre 0,0 --radius 3 --seed 10172020"
                  "--centre 50000000,-50000000 --radius 1 --seed -1"
                  "--centre 67108863,-67108864 --radius 1 --seed -9223372036854775808"
                  "--centre -100000,100000 --radius 1 --seed 9223372036854775807")
