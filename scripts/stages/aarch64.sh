# The terrain on AArch64: the terrain tests (the power function's exhaustive
# ones among them, against that C library's powf) and the world tool
# cross-built with g++-aarch64-linux-gnu, run under qemu-aarch64-static, the
# world tool's chunk files compared byte for byte with the x86-64 ones.
stage_aarch64() {
  local dir=build/aarch64
  progress "aarch64 configure" "$dir.configure.log" \
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
      -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_SHELL=OFF -DVESK_BUILD_BENCH=OFF \
      -DVESK_GTEST_SOURCE=/usr/src/googletest
  progress "aarch64 build" "$dir.build.log" \
    cmake --build "$dir" -j "$jobs" --target noise_tests terrain_tests noise_lanes_tests worldtool
  # Arm compilers fuse a * b + c unless told not to: none of our terrain code
  # may hold a fused multiply-add.
  local fused
  fused=$(aarch64-linux-gnu-objdump -d "$dir/noise/libvesk_noise.a" "$dir/game/terrain/libvesk_terrain.a" |
          grep -cE '\s(fn?m(add|sub)|fml[as])\s' || true)
  if [ "$fused" != 0 ]; then
    echo "aarch64: $fused fused multiply-add instructions in the terrain code" >&2
    return 1
  fi
  # Nor call the C library's powf: the terrain has its own power function.
  NM=aarch64-linux-gnu-nm sh tests/terrain/import_no_powf.sh \
    "$dir/noise/libvesk_noise.a" "$dir/game/terrain/libvesk_terrain.a"
  progress "aarch64 tests" "$dir.ctest.log" \
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" -L terrain
  grep 'tests passed' "$dir.ctest.log" | sed 's/^/   /'

  # The spawn region and far regions, on both processors, with several seeds.
  progress "configure release" build/logs/aarch64.release.configure.log cmake --preset release
  progress "build worldtool" build/logs/aarch64.worldtool.log \
    cmake --build --preset release -j "$jobs" --target worldtool
  local out=$dir-worlds
  rm -rf "$out"
  mkdir -p "$out"
  local k=0 r
  for r in "${compared_regions[@]}"; do
    k=$((k + 1))
    # shellcheck disable=SC2086
    build/release/tools/worldtool/worldtool generate --quiet --world "$out/x86_64-$k" $r >/dev/null
    # shellcheck disable=SC2086
    qemu-aarch64-static "$dir/tools/worldtool/worldtool" generate --quiet --jobs "$jobs" \
      --world "$out/aarch64-$k" $r >/dev/null
    if ! diff -r "$out/x86_64-$k" "$out/aarch64-$k" >/dev/null; then
      echo "aarch64: the chunk files of 'generate $r' differ from x86-64's" >&2
      return 1
    fi
  done
  echo "   $(find "$out"/aarch64-* -name '*.chunk' | wc -l) chunk files identical on x86-64 and AArch64"
}
