#!/usr/bin/env bash
# Builds the fuzz targets with clang (build/fuzz, apart from the presets'
# builds) and runs one: scripts/fuzz.sh NAME SECONDS [libFuzzer options...]
# NAME is settings, texture_set, sound_bank, object_stream, media,
# data_path, mesh_tree, font3d, race_control_record, running_order_record, session_stream or bezier_set (see fuzz/FuzzSupport.cpp for all). The working corpus grows in build/fuzz/corpus/NAME, seeded from
# the demo-data writers and fuzz/corpus/NAME; inputs that crash, leak or take
# over 2 seconds land in build/fuzz/artifacts/NAME/. FUZZ_JOBS=N runs N
# processes at once.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
name="${1:?usage: scripts/fuzz.sh NAME SECONDS [libFuzzer options...]}"
seconds="${2:-60}"
shift $(( $# >= 2 ? 2 : $# ))
build="$here/build/fuzz"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQK_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
cmake --build "$build" -j"${FUZZ_BUILD_JOBS:-3}" --target "fuzz_$name" fuzz_seeds
"$build/bin/fuzz_seeds" "$build/seeds" "$name"
corpus="$build/corpus/$name"
artifacts="$build/artifacts/$name"
mkdir -p "$corpus" "$artifacts"
# The regression inputs, but not those of faults still awaiting their mend
# (pending-*), which would stop the run at its start.
regressions="$build/regressions/$name"
rm -rf "$regressions"
mkdir -p "$regressions"
find "$here/fuzz/corpus/$name" -maxdepth 1 -type f ! -name 'pending-*' -exec cp {} "$regressions/" \;
jobs=()
if [[ -n "${FUZZ_JOBS:-}" ]]; then
  jobs=(-jobs="$FUZZ_JOBS" -workers="$FUZZ_JOBS")
fi
cd "$artifacts"
exec "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048 -close_fd_mask=3 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "${jobs[@]}" "$@" \
  "$corpus" "$build/seeds/$name" "$regressions"
