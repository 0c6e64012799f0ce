#!/usr/bin/env bash
# Proves clang's lock-annotation check is live: the deliberate violation must
# fail to compile with the thread-safety error, and with nothing else. Any
# other failure (a missing header, an unknown flag, a renamed macro) would
# also stop the compile and prove nothing about the check.
#
# Usage: check-thread-safety-violation.sh [violation.cc] (default: the one in
# tests/sanitizers). Environment: CXX (default clang++-14).
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SOURCE=${1:-$ROOT/tests/sanitizers/thread_safety_violation.cc}
CXX=${CXX:-clang++-14}
EXPECTED="error: reading variable 'value_' requires holding mutex 'mu_' [-Werror,-Wthread-safety-analysis]"

out=$("$CXX" -std=c++20 -I"$ROOT/src" -Wthread-safety -Werror=thread-safety -fsyntax-only \
  "$SOURCE" 2>&1)
status=$?
if [[ $status -eq 0 ]]; then
  echo "thread-safety check is not working: the violation compiled" >&2
  exit 1
fi
errors=$(grep -c ': error: ' <<<"$out")
if ! grep -qF -- "$EXPECTED" <<<"$out" || [[ $errors -ne 1 ]]; then
  echo "thread-safety check is not working: the violation must fail with exactly" >&2
  echo "  $EXPECTED" >&2
  echo "and the compiler said:" >&2
  printf '%s\n' "$out" >&2
  exit 1
fi
echo "thread-safety check is live: the violation is refused with the lock diagnostic"
