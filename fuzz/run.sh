#!/usr/bin/env bash
# Runs the fuzz targets built by `make fuzz`, one after another, each for
# FUZZ_SECONDS (default 600) in one job at low priority. New inputs go to
# $FUZZ_DIR/corpus/<target> (the seeds in fuzz/corpus/<target> are only
# read), findings to $FUZZ_DIR/artifacts/<target>/, the output to
# $FUZZ_DIR/logs/<target>.log. Arguments: target names (default: all).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
FUZZ_DIR=${FUZZ_DIR:-$ROOT/build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-600}
targets=("$@")
((${#targets[@]})) || targets=(json http_request decoder host_extract heuristics capture_file netsh_text tasklist
                            powershell_json windows_text)

status=0
for t in "${targets[@]}"; do
  bin=$FUZZ_DIR/fuzz/${t}_fuzz
  [[ -x $bin ]] || { echo "missing $bin: run make fuzz" >&2; exit 1; }
  mkdir -p "$FUZZ_DIR/corpus/$t" "$FUZZ_DIR/artifacts/$t" "$FUZZ_DIR/logs"
  echo "== $t for ${SECONDS_EACH}s"
  if nice -n 10 "$bin" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$FUZZ_DIR/artifacts/$t/" \
      "$FUZZ_DIR/corpus/$t" "$ROOT/fuzz/corpus/$t" >"$FUZZ_DIR/logs/$t.log" 2>&1; then
    echo "   no finding; $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$FUZZ_DIR/logs/$t.log")"
  else
    echo "   FINDING: see $FUZZ_DIR/logs/$t.log and $FUZZ_DIR/artifacts/$t/"
    status=1
  fi
done
exit $status
