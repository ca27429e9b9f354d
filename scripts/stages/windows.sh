# The Windows build: the zip made by scripts/windows and its contents checked;
# under wine (a private prefix in build/wine, no window manager, no debug
# output) the unit tests that make sense on Windows, worldtool.exe's chunk
# files and probe answers compared byte for byte with the Linux build's, and
# the game on a virtual display: its window appears, the first chunk file is
# written, a step moves the player, and Escape or Ctrl-C ends it with 0.
# Every process started here, wineserver included, is ended at the end.
windows_wine() { scripts/lib/wine-run "$@"; }

windows_make_prefix() {
  windows_wine wineboot --init && WINEPREFIX="$PWD/build/wine" wineserver -w
}

# The folder and the files the zip must hold, and nothing else.
windows_check_zip() {  # zip
  local zip=$1 name
  name=$(basename "$zip" .zip)
  local want got
  want=$(printf '%s\n' README.txt assets/tiles.png licences/RGFW.txt licences/gcc-runtime.txt \
           licences/libpng.txt licences/mingw-w64.txt licences/raylib.txt licences/zlib.txt \
           vesk.exe worldtool.exe | sed "s|^|$name/|" | LC_ALL=C sort)
  got=$(unzip -Z1 "$zip" | LC_ALL=C sort)
  if [ "$want" != "$got" ]; then
    echo "windows: $zip holds"$'\n'"$got"$'\n'"not"$'\n'"$want" >&2
    return 1
  fi
  local unpacked=build/windows-check
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  unzip -q "$zip" -d "$unpacked" || return
  cmp -s assets/tiles.png "$unpacked/$name/assets/tiles.png" ||
    { echo "windows: the zip's atlas is not assets/tiles.png" >&2; return 1; }
  grep -q $'Escape.*\r$' "$unpacked/$name/README.txt" ||
    { echo "windows: README.txt has no Windows line ends or no keys" >&2; return 1; }
  # Static: no DLL beyond Windows' own.
  local exe dll
  for exe in vesk.exe worldtool.exe; do
    x86_64-w64-mingw32-objdump -f "$unpacked/$name/$exe" | grep -q 'file format pei-x86-64' ||
      { echo "windows: $exe is not a 64-bit Windows program" >&2; return 1; }
    for dll in $(x86_64-w64-mingw32-objdump -p "$unpacked/$name/$exe" | sed -n 's/.*DLL Name: //p'); do
      case "${dll,,}" in
        kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|msvcrt.dll|winmm.dll|opengl32.dll|shcore.dll|ole32.dll|ws2_32.dll) ;;
        *) echo "windows: $exe needs $dll, which Windows does not have" >&2; return 1 ;;
      esac
    done
  done
  echo "   $zip: $(unzip -Z1 "$zip" | wc -l) files, static"
}

# 10 000 positions: five seeds, near spawn and far away, as tile grid
# positions and as noise coordinates with fractions.
windows_probe_queries() {  # kind
  awk -v kind="$1" 'BEGIN {
    split("10172020 0 -1 -9223372036854775808 9223372036854775807", seeds, " ")
    s = 12345
    for (i = 0; i < 10000; i++) {
      s = (s * 1103515245 + 12345) % 2147483648
      scale = (i % 4 == 0) ? 40 : (i % 4 == 1) ? 4000 : (i % 4 == 2) ? 400000000 : 2000000000000
      x = int((s / 2147483648 - 0.5) * 2 * scale)
      s = (s * 1103515245 + 12345) % 2147483648
      y = int((s / 2147483648 - 0.5) * 2 * scale)
      # %.0f: awks differ in how wide %d is.
      if (kind == "noise") printf "%s %.0f.%03d %.0f.%02d\n", seeds[i % 5 + 1], x, i % 1000, y, i % 97
      else printf "%s %.0f %.0f\n", seeds[i % 5 + 1], x, y
    }
  }'
}

# Starts the game in its folder on the display; sets game_pid (timeout's,
# which passes a signal on to the game) and window, or returns 1.
windows_start_game() {  # game folder, display, log
  local game=$1 display=$2 log=$3 root=$PWD
  (cd "$game" && DISPLAY=":$display" exec timeout 120 "$root/scripts/lib/wine-run" vesk.exe \
     >"$root/$log.out.log" 2>"$root/$log.err.log") &
  game_pid=$!
  windows_pids+=("$game_pid")
  window=""
  for _ in $(seq 240); do
    window=$(DISPLAY=":$display" xdotool search --onlyvisible --name '^Vesk game$' 2>/dev/null | tail -n 1 || true)
    [ -n "$window" ] && return 0
    sleep 0.25
  done
  echo "windows: the game's window did not appear; $(tail -n 3 "$log.err.log")" >&2
  return 1
}

# The game's exit status is 0, or returns 1 saying what ended it.
windows_game_ended_well() {  # how it was ended, log
  local status=0
  wait "$game_pid" || status=$?
  [ "$status" = 0 ] && return 0
  echo "windows: the game ended with $status after $1; $(tail -n 3 "$2.err.log")" >&2
  return 1
}

# The game in a folder of its own on a private virtual display larger than its
# window (wine leaves a window of the screen's size unmapped).
windows_game_smoke() {  # unpacked game folder, Linux's chunk files of the spawn region
  local game=$1 linux_chunks=$2 display n log=build/logs/windows.game game_pid window
  for n in $(shuf -i 300-899 -n 50); do
    [ -e "/tmp/.X$n-lock" ] || { display=$n; break; }
  done
  [ -n "${display:-}" ] || { echo "windows: no free display number" >&2; return 1; }
  Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >"$log.xvfb.log" 2>&1 &
  windows_pids+=($!)
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  # A wine session started without a display (the world tool's) would be
  # joined by the game, whose window would then have none: end it first.
  WINEPREFIX="$PWD/build/wine" wineserver -k 2>/dev/null || true
  WINEPREFIX="$PWD/build/wine" wineserver -w 2>/dev/null || true
  windows_start_game "$game" "$display" "$log" || return
  local chunks="$game/data/worlds/test_world/chunks"
  for _ in $(seq 120); do [ -f "$chunks/0_0.chunk" ] && break; sleep 0.25; done
  [ -f "$chunks/0_0.chunk" ] || { echo "windows: the game wrote no chunk file" >&2; return 1; }
  # The player starts on tile (0, 0), the corner of chunk (0, 0): one step
  # left is in chunk (-1, 0), whose neighbourhood holds chunks at x = -3.
  sleep 1
  DISPLAY=":$display" xdotool mousemove --window "$window" 640 360 click 1 2>/dev/null || true
  sleep 0.5
  local moved=0
  for _ in 1 2 3; do
    DISPLAY=":$display" xdotool keydown a; sleep 0.15; DISPLAY=":$display" xdotool keyup a
    for _ in $(seq 20); do
      compgen -G "$chunks/-3_*.chunk" >/dev/null && { moved=1; break 2; }
      sleep 0.25
    done
  done
  [ "$moved" = 1 ] || { echo "windows: a step left did not move the player (no chunk at x = -3)" >&2; return 1; }
  DISPLAY=":$display" xdotool key Escape
  windows_game_ended_well Escape "$log" || return
  # Nothing collected: every file the game wrote is the generated chunk.
  local file
  for file in "$chunks"/*.chunk; do
    cmp -s "$file" "$linux_chunks/${file##*/}" ||
      { echo "windows: the game's ${file##*/} differs from Linux's" >&2; return 1; }
  done

  # Ctrl-C (wine turns SIGINT into the console's Ctrl-C) ends it as Escape does.
  windows_start_game "$game" "$display" "$log.interrupt" || return
  sleep 1
  kill -INT "$game_pid"
  windows_game_ended_well Ctrl-C "$log.interrupt" || return
  echo "   the game under wine: window, chunk files as Linux's, a step; Escape and Ctrl-C end it with 0"
}

windows_cleanup() {
  local pid
  for pid in "${windows_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  WINEPREFIX="$PWD/build/wine" wineserver -k 2>/dev/null || true
  for pid in "${windows_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  windows_pids=()
}

# The steps run with errexit off (a function called before ||), so each one
# that can fail returns on its own.
stage_windows() {
  windows_pids=()
  local rc=0
  windows_stage_steps || rc=$?
  windows_cleanup
  return "$rc"
}

windows_stage_steps() {
  progress "windows zip" build/logs/windows.zip.log env VESK_JOBS="$jobs" scripts/windows || return
  local zip
  zip=$(tail -n 1 build/logs/windows.zip.log)
  windows_check_zip "$zip" || return
  local name
  name=$(basename "$zip" .zip)

  # The prefix made once, before the tests start many programs at a time.
  progress "wine prefix" build/logs/windows.wineboot.log windows_make_prefix || return

  # The unit tests that make sense on Windows, through wine.
  progress "windows tests build" build/logs/windows.tests.build.log \
    cmake --build build/windows-build -j "$jobs" || return
  progress "windows tests" build/logs/windows.ctest.log \
    ctest --test-dir build/windows-build --output-on-failure --no-tests=error -j "$jobs" || return
  grep -E 'tests passed|tests failed' build/logs/windows.ctest.log | sed 's/^/   /'

  # The same chunk files as Linux's, near spawn and far away, several seeds.
  progress "configure release" build/logs/windows.release.configure.log cmake --preset release || return
  progress "build worldtool" build/logs/windows.worldtool.log \
    cmake --build --preset release -j "$jobs" --target worldtool || return
  local linux=build/release/tools/worldtool/worldtool exe="build/windows-check/$name/worldtool.exe"
  local out=build/windows-worlds
  rm -rf "$out"
  mkdir -p "$out"
  local k=0 r
  for r in "${compared_regions[@]}"; do
    k=$((k + 1))
    # shellcheck disable=SC2086
    "$linux" generate --quiet --world "$out/linux-$k" $r >/dev/null || return
    # shellcheck disable=SC2086
    windows_wine "$exe" generate --quiet --jobs "$jobs" --world "$out/windows-$k" $r >/dev/null || return
    if ! diff -r "$out/linux-$k" "$out/windows-$k" >/dev/null; then
      echo "windows: the chunk files of 'generate $r' differ from Linux's" >&2
      return 1
    fi
  done
  echo "   $(find "$out"/windows-* -name '*.chunk' | wc -l) chunk files identical on Linux and Windows"

  local kind
  for kind in tile noise; do
    windows_probe_queries "$kind" > "$out/$kind.queries"
    "$linux" probe "$kind" - < "$out/$kind.queries" > "$out/$kind.linux" || return
    windows_wine "$exe" probe "$kind" - < "$out/$kind.queries" > "$out/$kind.windows" || return
    if ! cmp -s "$out/$kind.linux" "$out/$kind.windows"; then
      echo "windows: 'probe $kind' answers differ from Linux's: $(diff "$out/$kind.linux" "$out/$kind.windows" | head -n 3)" >&2
      return 1
    fi
  done
  echo "   probe tile and probe noise: $(wc -l < "$out/tile.windows") + $(wc -l < "$out/noise.windows") answers identical on Linux and Windows"

  local game=build/windows-game
  rm -rf "$game"
  mkdir -p "$game"
  unzip -q "$zip" -d "$game" || return
  windows_game_smoke "$game/$name" "$out/linux-1/chunks"
}
