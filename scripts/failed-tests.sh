#!/usr/bin/env bash
# Tells which tests of the last ctest runs in the given build folders failed,
# each with the lines that say why and the end of its output. CI shows the end
# of a run's output; this is what should be there when a test failed.
#
# Usage: scripts/failed-tests.sh BUILD_DIR…
set -uo pipefail
for dir in "$@"; do
  log=$dir/Testing/Temporary/LastTest.log
  [ -f "$log" ] || continue
  awk -v dir="$dir" '
    function flush(   i, from, shown) {
      if (name == "" || !failed) return
      printf "== failed in %s: %s (%s)\n", dir, name, failed
      shown = 0
      for (i = 1; i <= n && shown < 40; i++)
        if (lines[i] ~ /FAIL!|Loc: |QFATAL|Failure|ERROR|Sanitizer|Timeout|Expected|Which is|Actual|Value of/) {
          print "   " lines[i]; shown++
        }
      print "   … the last lines:"
      from = n > 25 ? n - 24 : 1
      for (i = from; i <= n; i++) print "   " lines[i]
    }
    /^[0-9]+\/[0-9]+ Testing: / { flush(); name = $3; failed = ""; n = 0; inside = 0; next }
    /^Output:$/ { inside = 1; next }
    /^<end of output>$/ { inside = 0; next }
    /^Test (Failed|Timeout)|^Test.*(Exception|SEGFAULT|Killed|Child aborted)/ { failed = $0 }
    inside && !/^-+$/ { lines[++n] = substr($0, 1, 300) }
    END { flush() }
  ' "$log"
done
