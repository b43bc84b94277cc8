#!/usr/bin/env bash
# Builds the libFuzzer programs (clang, AddressSanitizer, UBSan) into
# build-fuzz/ and runs each target for SECONDS (default 30), then prints the
# executions and crashes of each. The corpora grow in build-fuzz/corpus/;
# an input that crashes is left in build-fuzz/crashes/<target>/ (keep it in
# tests/fuzz/regressions/<target>/ once fixed). Exits non-zero on a crash.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(property-list payload composition isf requests elf)

bash scripts/build.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DOV_SANITIZE=address,undefined -DOV_FUZZ=ON \
  -DOV_BUILD_BENCHMARKS=OFF -- --target ov_fuzz_all >/dev/null
dir=build-fuzz
corpus=../shared/isf-corpus
[[ -n ${OV_ISF_CORPUS:-} ]] && corpus=$OV_ISF_CORPUS
"$dir/bin/ov_fuzz_seeds" "$dir/fuzz-seeds" . "$corpus"

# A software renderer is all the composition target needs; keep it quiet.
export LIBGL_ALWAYS_SOFTWARE=1 EGL_LOG_LEVEL=fatal MESA_DEBUG=silent
failed=0
printf '%-14s %12s %10s %8s %s\n' target executions exec/s crashes corpus
for target in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$target" "$dir/crashes/$target"
  log="$dir/fuzz-$target.log"
  status=0
  "$dir/bin/ov_fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$dir/crashes/$target/" \
    "$dir/corpus/$target" "$dir/fuzz-seeds/$target" "tests/fuzz/regressions/$target" >"$log" 2>&1 || status=$?
  runs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  rate=$(grep -ao 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  crashes=$(grep -ac 'Test unit written to' "$log" || true)
  size=$(find "$dir/corpus/$target" -type f | wc -l)
  printf '%-14s %12s %10s %8s %s\n' "$target" "${runs:-?}" "${rate:-?}" "$crashes" "$size"
  if ((status != 0)); then
    failed=1
    echo "--- $target failed (status $status); the end of $log:" >&2
    tail -40 "$log" >&2
  fi
done
exit $failed
