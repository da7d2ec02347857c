#!/usr/bin/env bash
# Per-sample cost of our graph against the equivalent GStreamer pipeline, with the same frame count.
#
#   bench/media/gstreamer-compare.sh [FRAMES]      (default 100000; BUILD=build folder, default build-media)
#
# Ours (Google Benchmark, bench/media/media_bench.cc):
#   source -> in-place pass-through -> null renderer        (two hops on one thread)
#   source -> relay through a COutputQueue thread -> null renderer (16 buffers; GStreamer's queue holds up to 200)
# GStreamer (gst-launch-1.0, frames of the same size, not filled, no clock):
#   fakesrc ! identity ! fakesink
#   fakesrc ! queue ! fakesink
# Both sides run RUNS times (default 5): ours as Google Benchmark repetitions, GStreamer as separate
# gst-launch runs with its start-up taken out as the median of RUNS one-frame runs. The table gives the
# median and the spread (lowest to highest run). GStreamer's fakesrc allocates every buffer, while our
# source reuses a pool of buffers, so part of the difference is allocation. The GStreamer tools are
# installed here, for this comparison only, when they are missing.
set -euo pipefail

FRAMES="${1:-100000}"
RUNS="${RUNS:-5}"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${BUILD:-$ROOT/build-media}"
FRAME_BYTES=$((64 * 48 * 3))

if ! command -v gst-launch-1.0 > /dev/null; then
    echo "installing gstreamer1.0-tools for the comparison" >&2
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get install -y --no-install-recommends gstreamer1.0-tools > /dev/null
fi

if [ ! -x "$BUILD/bench/media_bench" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja > /dev/null
    cmake --build "$BUILD" --target media_bench > /dev/null
fi

now_ns() { date +%s%N; }

# Nanoseconds per buffer of a pipeline tail ("identity" or "queue"), one line per run: the run's time
# less the median one-frame run, over FRAMES - 1.
gst_per_frame_runs() {
    local middle="$1" t0 t1 i
    local src="fakesrc sizetype=fixed sizemax=$FRAME_BYTES filltype=nothing"
    local sink="fakesink sync=false silent=true"
    local starts=() fulls=()
    for ((i = 0; i < RUNS; i++)); do
        t0=$(now_ns)
        gst-launch-1.0 -q $src num-buffers=1 ! $middle ! $sink > /dev/null
        t1=$(now_ns)
        starts+=($((t1 - t0)))
        t0=$(now_ns)
        gst-launch-1.0 -q $src num-buffers="$FRAMES" ! $middle ! $sink > /dev/null
        t1=$(now_ns)
        fulls+=($((t1 - t0)))
    done
    python3 - "$FRAMES" "${starts[*]}" "${fulls[*]}" <<'PY'
import statistics, sys
frames = int(sys.argv[1])
start = statistics.median(int(v) for v in sys.argv[2].split())
for full in sys.argv[3].split():
    print(max(0.0, (int(full) - start) / max(1, frames - 1)))
PY
}

ours_json="$(mktemp)"
trap 'rm -f "$ours_json"' EXIT
MEDIA_BENCH_FRAMES="$FRAMES" "$BUILD/bench/media_bench" --benchmark_format=json \
    --benchmark_repetitions="$RUNS" \
    --benchmark_filter="BM_SourcePassRenderer/$FRAMES/|BM_SourceQueueRenderer/$FRAMES/16/" > "$ours_json"

# One line per path: the per-sample nanoseconds of each repetition.
ours_runs() {
    python3 - "$ours_json" "$1" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
print(" ".join(str(r["per_sample"] * 1e9) for r in runs
               if r["name"].startswith(sys.argv[2]) and r.get("run_type") == "iteration"))
PY
}
ours_direct=$(ours_runs BM_SourcePassRenderer)
ours_queue=$(ours_runs BM_SourceQueueRenderer)
gst_direct=$(gst_per_frame_runs identity | tr '\n' ' ')
gst_queue=$(gst_per_frame_runs queue | tr '\n' ' ')

python3 - "$FRAMES" "$RUNS" "$ours_direct" "$gst_direct" "$ours_queue" "$gst_queue" <<'PY'
import statistics, sys
frames, runs = int(sys.argv[1]), int(sys.argv[2])
od, gd, oq, gq = ([float(v) for v in a.split()] for a in sys.argv[3:])
print(f"frames: {frames} of 64x48 RGB24 (not filled), no clock; {runs} runs a side, median (lowest-highest)")
print("GStreamer's fakesrc allocates each buffer; our source reuses a pool of buffers.")
print(f"{'path':44} {'ours ns/sample':>22} {'gstreamer ns/sample':>22} {'gst/ours':>9}")
def cell(v):
    return f"{statistics.median(v):.1f} ({min(v):.0f}-{max(v):.0f})"
def row(name, o, g):
    ratio = statistics.median(g) / statistics.median(o) if o and statistics.median(o) > 0 else float('nan')
    print(f"{name:44} {cell(o):>22} {cell(g):>22} {ratio:9.2f}")
row("source -> pass-through -> renderer (2 hops)", od, gd)
row("source -> queue thread -> renderer", oq, gq)
PY
