#!/usr/bin/env bash
# Runs every benchmark and prints the README's table rows. Build first (./test.sh
# builds them). Under Xvfb when there is no display. Takes about fifteen minutes.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BIN=${BUILD_DIR:-$ROOT/build}/bin

display() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
  else
    "$@"
  fi
}

echo "## Machine"
echo "$(nproc) cores, $(free -g | awk '/Mem:/ {print $2}') GiB, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo
echo "## Extraction against one memmem() pass for \"http\" (ratio = extraction / memmem)"
"$BIN/extract_bench" --benchmark_counters_tabular=true 2>/dev/null |
  awk '/BM_ExtractVsMemmem/ { split($1, a, "/"); printf "| %s | %s | %s ms | %s ns/B | %s ns/B | %s | %s |\n", a[2], a[3], $2, $9, $10, $11, $7 }'
echo
echo "## Peak memory of one extraction"
"$BIN/extract_peak"
echo
echo "## Peak memory of a fetch whose body is far over the cap"
"$BIN/fetch_peak"
echo
echo "## Window"
display "$BIN/window_bench" 5 2>/dev/null | grep '^|'
display "$BIN/startup_bench" 9 2>/dev/null | grep '^|'
echo
echo "## Double-click → first frame of the first module, fresh process each time, median of 5 (plain: a red page instead, the floor)"
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
for mode in cold plain warm; do
  ms=$(for i in 1 2 3 4 5; do display "$BIN/first_module" "$mode" 2>/dev/null; done | median)
  echo "| $mode | $ms ms |"
done
echo
echo "## Where the cold first module's time goes (one process; from its start, and from the double-click)"
display "$BIN/first_module" cold breakdown 2>/dev/null
echo
echo "## Previews one after another: time of each, memory of the program and its web engine processes"
display "$BIN/previews_bench" 1000 2>/dev/null | grep '^|'
echo
echo "## The same, each double-click 1.1 s after the last module showed, as a person looks at each"
display "$BIN/previews_bench" 120 1100 2>/dev/null | grep '^|'
echo
echo "## Beside Ruffle alone in a bare web view: the cold first module, and memory at rest with a still movie"
display "$BIN/rest_memory" 5 2>/dev/null | grep '^|'
echo
echo "## CPU while nothing plays, 10 s, program and web engine processes"
display "$BIN/idle_cpu" bare 2>/dev/null | grep '^|'
display "$BIN/idle_cpu" program 2>/dev/null | grep '^|'
echo
echo "## CPU of a movie of one still frame, beside a plain page of that colour in the view"
display "$BIN/idle_cpu" plain 2>/dev/null | grep '^|'
display "$BIN/idle_cpu" still 2>/dev/null | grep '^|'
echo
echo "## The next preview after a page that will not go, and the CPU after it"
display "$BIN/left_page" 3 2>/dev/null | grep '^|'
echo
echo "## Answers through the gateway: a trickled one's first byte, six large ones at once"
"$BIN/stream_bench" | grep '^|'
echo
echo "## The web at a link's latency: a page's 30 small files, the program beside the same engine alone"
display "$BIN/latency_bench" 3 50 0 http https h2 2>/dev/null | grep '^|'
echo "## Six endless answers of one host beside a small file of another (its time: the all-at-once column)"
display "$BIN/latency_bench" 3 0 hang 2>/dev/null | grep '^|'
echo
echo "## A busy movie on each renderer"
display "$BIN/renderer_bench" webgl 2>/dev/null | grep '^|'
display "$BIN/renderer_bench" canvas 2>/dev/null | grep '^|'
echo
echo "## Local peers without the gateway's credential while a module is previewed"
display "$BIN/strangers_bench" 1000 2>/dev/null | grep '^|'
display "$BIN/strangers_bench" lines 2>/dev/null | grep '^|'
echo
echo "## Huge and hostile pages, each in a fresh process"
echo "| page | rows | Enter → rows shown | peak growth | bare GET | its peak growth | key press after |"
for kind in dense million long; do
  display "$BIN/page_bench" "$kind" 2>/dev/null
done
