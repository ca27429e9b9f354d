# The test stages' one progress helper, sourced by scripts/test.
#
# progress LABEL LOG COMMAND...
#   runs COMMAND with its output in LOG, prints "   LABEL: N s" at least every
#   15 s while it runs (a quiet terminal looks hung), and on failure shows the
#   end of LOG and returns COMMAND's status.
progress() {
  local label=$1 log=$2; shift 2
  mkdir -p "$(dirname "$log")"
  "$@" >"$log" 2>&1 &
  local pid=$! waited=0 rc=0
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    waited=$((waited + 1))
    if ((waited % 15 == 0)); then echo "   $label: $waited s"; fi
  done
  wait "$pid" || rc=$?
  if ((rc != 0)); then
    echo "$label failed; the end of $log:" >&2
    tail -n 60 "$log" >&2
  fi
  return "$rc"
}

# Configures and builds a preset (all targets, or the ones named), then runs
# its tests with the given ctest arguments; prints ctest's summary line.
run_preset() {  # preset, target (or "all"), ctest arguments...
  local preset=$1 target=$2; shift 2
  local logs=build/logs/$preset
  progress "configure $preset" "$logs.configure.log" cmake --preset "$preset"
  if [ "$target" = all ]; then
    progress "build $preset" "$logs.build.log" cmake --build --preset "$preset" -j "$jobs"
  else
    # shellcheck disable=SC2086
    progress "build $preset" "$logs.build.log" cmake --build --preset "$preset" -j "$jobs" --target $target
  fi
  progress "tests $preset" "$logs.ctest.log" \
    ctest --test-dir "build/$preset" --output-on-failure --no-tests=error -j "$jobs" "$@"
  grep -E 'tests passed|tests failed' "$logs.ctest.log" | sed 's/^/   /'
}
