#!/usr/bin/env bash
# Prints every test that CTest's last run in BUILD_DIR skipped, with its
# reason, so that no skip passes unseen.
#
#   scripts/skipped-tests.sh BUILD_DIR
set -euo pipefail
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || { echo "skipped-tests: no $log" >&2; exit 1; }
# unittest puts a test's name on the line before when it has a docstring,
# and quotes a reason with ' or, where it holds a ', with ". That line is
# shown with its skip, unless it is itself a skip, shown already: each skip
# is counted once.
skips=$(awk '/\.\.\. skipped /{ if ($0 !~ /^ *test_/ && prev !~ /\.\.\. skipped /) print "  " prev; print "  " $0 } { prev = $0 }' "$log")
count=$(grep -c '\.\.\. skipped ' "$log" || true)
if [ -n "$skips" ]; then
  echo "Skipped in $1 ($count):"
  echo "$skips"
else
  echo "Skipped in $1: none"
fi
