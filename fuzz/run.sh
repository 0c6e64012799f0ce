#!/usr/bin/env bash
# Runs the fuzz targets built by `make fuzz`, one after another, each for
# FUZZ_SECONDS (default 600) in one job at low priority. New inputs go to
# $FUZZ_DIR/corpus/<target> (the seeds in fuzz/corpus/<target> are only
# read), findings to $FUZZ_DIR/artifacts/<target>/, the output to
# $FUZZ_DIR/logs/<target>.log. Arguments: target names (default: all).
# FUZZ_CPU_SECONDS, when set, ends each run once the target has used that
# much CPU time instead (on a shared machine wall time says little).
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
  nice -n 10 "$bin" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -interrupted_exit_code=0 -artifact_prefix="$FUZZ_DIR/artifacts/$t/" \
    "$FUZZ_DIR/corpus/$t" "$ROOT/fuzz/corpus/$t" >"$FUZZ_DIR/logs/$t.log" 2>&1 &
  pid=$!
  if [[ -n ${FUZZ_CPU_SECONDS:-} ]]; then
    hz=$(getconf CLK_TCK)
    while kill -0 "$pid" 2>/dev/null; do
      used=$(awk -v hz="$hz" '{ print int(($14 + $15) / hz) }' "/proc/$pid/stat" 2>/dev/null || echo 0)
      ((used >= FUZZ_CPU_SECONDS)) && { kill -INT "$pid"; break; }
      sleep 2
    done
  fi
  if wait "$pid"; then
    echo "   no finding; last status: $(grep -a '^#[0-9]' "$FUZZ_DIR/logs/$t.log" | tail -1)"
  else
    echo "   FINDING: see $FUZZ_DIR/logs/$t.log and $FUZZ_DIR/artifacts/$t/"
    status=1
  fi
done
exit $status
